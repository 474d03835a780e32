/*
 * Turns a list of moved items into JSON text and back, and edits or searches such a list. The list
 * runs from oldest to newest: added appends at its end, and find relies on that by searching from
 * the end. The editing functions take the list by value and return the changed one, so a caller's
 * own list stays as it was unless moved in. One bad entry makes decode refuse the whole text,
 * whereas added just skips an item it cannot use.
 */
#include "client/MoveRecord.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/text/Text.h"

namespace vantle::MoveRecord {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::int64_t formVersion = 1;

// The type is tested first because get_ref throws on a value that is not a string. An empty string
// is not a path.
bool isPath(const Json& value) { return value.is_string() && value.get_ref<const std::string&>().starts_with('/'); }

}  // namespace

std::string encode(const std::vector<Entry>& entries) {
  // Made an array at the start, so that an empty list is written as [] and not as null, which
  // decode would refuse.
  Json moved = Json::array();
  for (const auto& entry : entries)
    moved.push_back({{"path", entry.path}, {"trash", entry.trash}, {"time", entry.time}});
  // Every path was checked to be UTF-8 when it was added, so nothing is replaced here.
  return Json{{"version", formVersion}, {"moved", std::move(moved)}}.dump(1, '\t', false,
                                                                          Json::error_handler_t::replace) +
         "\n";
}

std::expected<std::vector<Entry>, std::string> decode(std::string_view bytes) {
  // With exceptions off, malformed input gives a discarded value, so that is tested before
  // anything is looked up in it.
  const Json root = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected("it is not JSON");
  if (!root.is_object()) return std::unexpected("its top is not an object");
  const auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer()) return std::unexpected("it has no version");
  if (*version != formVersion) return std::unexpected("a newer vantle wrote it (version " + version->dump() + ")");
  const auto moved = root.find("moved");
  if (moved == root.end() || !moved->is_array()) return std::unexpected("it has no list of moved items");
  std::vector<Entry> entries;
  entries.reserve(moved->size());
  for (const Json& item : *moved) {
    if (!item.is_object()) return std::unexpected("an entry is not an object");
    const auto path = item.find("path");
    const auto trash = item.find("trash");
    const auto time = item.find("time");
    // The end tests come first, since the later ones dereference the iterators.
    if (path == item.end() || trash == item.end() || time == item.end() || !isPath(*path) || !isPath(*trash) ||
        !time->is_number_integer()) {
      return std::unexpected("an entry lacks an absolute path, a Trash path or a time");
    }
    entries.push_back({path->get<std::string>(), trash->get<std::string>(), time->get<std::int64_t>()});
  }
  return entries;
}

std::vector<Entry> added(std::vector<Entry> entries, const platform::PropertyList::Dictionary& moved,
                         std::int64_t time) {
  for (const auto& [path, where] : moved) {
    const std::string* trash = where.string();
    if (trash == nullptr || !platform::Text::isValidUtf8(path) || !platform::Text::isValidUtf8(*trash)) continue;
    // A Trash path is taken by one item at a time: an older entry for it is stale.
    entries = without(std::move(entries), *trash);
    // Added after the stale entry is removed; the other way round, without would remove this one
    // too.
    entries.push_back({path, *trash, time});
  }
  return entries;
}

std::vector<Entry> without(std::vector<Entry> entries, std::string_view trash) {
  std::erase_if(entries, [&](const Entry& entry) { return entry.trash == trash; });
  return entries;
}

std::vector<Entry> pruned(std::vector<Entry> entries, const std::function<bool(const Entry&)>& inTrash) {
  std::erase_if(entries, [&](const Entry& entry) { return !inTrash(entry); });
  return entries;
}

std::optional<Entry> find(const std::vector<Entry>& entries, std::string_view path) {
  // Trash paths first: one names one item, while an original path may have been moved twice.
  for (std::string Entry::*field : {&Entry::trash, &Entry::path}) {
    // Reverse iterators make the last match win: of two entries moved from /a at times 5 and 9,
    // the one of time 9 is found.
    const auto found =
        std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& entry) { return entry.*field == path; });
    if (found != entries.rend()) return *found;
  }
  return std::nullopt;
}

std::string timeText(std::int64_t time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm parts{};
  char text[64];
  // Time 0 gives 1970-01-01T00:00:00Z. A time that cannot be split into a date is shown as its
  // plain number.
  if (::gmtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::to_string(time);
  }
  return text;
}

}  // namespace vantle::MoveRecord
