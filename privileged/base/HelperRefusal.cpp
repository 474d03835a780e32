#include "privileged/base/HelperRefusal.h"

#include <unordered_map>

#include "privileged/base/DeclarationOrder.h"

namespace vantle {
namespace {

struct Entry {
  HelperRefusal refusal;
  std::string_view message;
};

constexpr std::array<Entry, 16> kEntries{{
    {HelperRefusal::outOfDate,
     "Vantle and its helper are from different versions. Repair the helper in Settings > Helper."},
    {HelperRefusal::notAllowed, "This account isn\u2019t allowed to use Vantle\u2019s helper."},
    {HelperRefusal::notAuthorized, "An administrator didn\u2019t allow this."},
    {HelperRefusal::tooManyItems, "Too many items in one request."},
    {HelperRefusal::noTrash, "There\u2019s no Trash to move this to."},
    {HelperRefusal::pathTooLong, "The path is too long."},
    {HelperRefusal::cannotKeepRecord,
     "Vantle\u2019s helper can\u2019t keep its record of what it moves, so nothing was moved."},
    {HelperRefusal::cannotReadRecord,
     "Vantle\u2019s helper can\u2019t read its record of what it moved, so nothing was put back."},
    {HelperRefusal::notInTrash, "It isn\u2019t in the Trash."},
    {HelperRefusal::notInRecord,
     "Vantle\u2019s helper has no record of moving this from there, so it stays in the Trash. You can drag it "
     "back out in Finder."},
    {HelperRefusal::invalidRequest, "The request wasn\u2019t valid."},
    {HelperRefusal::missingConfiguration, "The configuration file is missing."},
    {HelperRefusal::declaredTwice,
     "Two files in /Library/LaunchDaemons declare this job, so the Vantle helper cannot tell which one to "
     "load. Move one of them to the Trash first."},
    {HelperRefusal::keptByTheHelper,
     "It could not go back to its folder, so the Vantle helper keeps it and moves it to the Trash the next "
     "time the helper starts."},
    {HelperRefusal::anotherDisk,
     "Your home folder is on a different disk from macOS, and the Vantle helper never moves anything from "
     "one disk to another. You can move it in Finder."},
    {HelperRefusal::ranOutOfTime,
     "The Vantle helper ran out of time before it got to this, so it stays where it was. Try again."},
}};

static_assert(DeclarationOrder::holds(kEntries, [](const Entry& entry) { return entry.refusal; }));

}  // namespace

std::string_view message(HelperRefusal refusal) { return kEntries[static_cast<std::size_t>(refusal)].message; }

std::optional<HelperRefusal> fromMessage(std::string_view text) {
  static const std::unordered_map<std::string_view, HelperRefusal> byMessage = [] {
    std::unordered_map<std::string_view, HelperRefusal> map;
    for (const Entry& entry : kEntries) map.emplace(entry.message, entry.refusal);
    return map;
  }();
  const auto found = byMessage.find(text);
  if (found == byMessage.end()) return std::nullopt;
  return found->second;
}

const std::array<HelperRefusal, 16>& allCases() {
  static constexpr std::array<HelperRefusal, 16> cases = [] {
    std::array<HelperRefusal, 16> out{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) out[i] = kEntries[i].refusal;
    return out;
  }();
  return cases;
}

std::string refusedLogText(HelperRefusal refusal) { return "refused. " + std::string(message(refusal)); }

}  // namespace vantle
