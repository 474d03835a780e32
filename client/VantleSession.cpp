/*
 * Carries out one invocation from start to finish: it reads the record where that is needed, asks
 * the helper, renders the answer and notes what changed. Help and list end before the helper is
 * asked. A put-back by lookup first gets its arguments from the record, and the same completed
 * request then serves for asking, rendering and recording.
 */
#include "client/VantleSession.h"

#include "privileged/service/VantleHelperProtocol.h"

namespace vantle::VantleSession {
namespace {

using MoveRecord::Entry;

// The record without the items no longer in the Trash (put back by other means, or the
// Trash emptied), as the one place they are pruned.
std::expected<std::vector<Entry>, std::string> current(MoveRecordFile& record) {
  return record.update([&](std::vector<Entry> entries) {
    return MoveRecord::pruned(std::move(entries), [&](const Entry& entry) { return record.inTrash(entry); });
  });
}

std::string absolute(const std::string& path, const std::string& workingFolder) {
  // With the working folder /home/u, notes/ becomes /home/u/notes. Dots are not resolved, and an
  // empty working folder leaves the path relative.
  std::string whole = path.starts_with('/') || workingFolder.empty() ? path : workingFolder + "/" + path;
  while (whole.size() > 1 && whole.ends_with('/')) whole.pop_back();
  return whole;
}

}  // namespace

VantleCommand::Output run(const VantleCommand::Invocation& invocation,
                          std::expected<MoveRecordFile, std::string>& record, const Ask& ask, std::int64_t now,
                          const std::string& workingFolder) {
  using VantleCommand::Action;
  if (invocation.action == Action::help) return {std::string(VantleCommand::usageText()), VantleCommand::succeeded};

  VantleCommand::Invocation request = invocation;
  if (invocation.action == Action::list || invocation.lookup) {
    if (!record) return VantleCommand::unrecordedOutput(invocation, record.error());
    const auto entries = current(*record);
    if (!entries) return VantleCommand::unrecordedOutput(invocation, entries.error());
    if (invocation.action == Action::list) return VantleCommand::renderList(invocation, *entries);
    // Only a lookup gets this far, as list has returned. The path is made absolute before resolve,
    // which compares it as text.
    if (!request.lookup->last) request.lookup->path = absolute(request.lookup->path, workingFolder);
    auto resolved = VantleCommand::resolve(request, *entries);
    if (!resolved) return resolved.error();
    request = std::move(*resolved);
  }

  const Answer answer = ask(request);
  if (!answer) return VantleCommand::unreachable(request, answer.error());
  VantleCommand::Output output = VantleCommand::render(request, *answer);
  // The outer result says whether the helper was reached, the inner one whether the call
  // succeeded; only past both are there values to read.
  if (!*answer) return output;
  const auto& values = **answer;
  // Applied to an empty list, recorded returns something only if the answer holds moved items, so
  // a wholly refused request does not touch the record.
  const bool moved = request.selector == VantleHelperProtocol::moveItemsToTrash &&
                     !VantleCommand::recorded(request, values, {}, now).empty();
  const bool putBack = request.selector == VantleHelperProtocol::restoreItem && values.empty();
  if (!moved && !putBack) return output;
  // Works on the entries that update hands over, not on those read before the request.
  const auto note = [&](std::vector<Entry> entries) {
    return VantleCommand::recorded(request, values, std::move(entries), now);
  };
  const auto updated = record ? record->update(note) : std::unexpected(record.error());
  if (!updated) {
    output.warning =
        "vantle: done, but this client's record of moved items is not up to date: " + updated.error() + "\n";
  }
  return output;
}

}  // namespace vantle::VantleSession
