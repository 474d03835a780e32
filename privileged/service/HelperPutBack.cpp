/*
 * Hands one opened Trash item to the staging mover, together with a path-policy check to run on
 * the staged item and a rename that will not replace an existing entry.
 */
#include "privileged/service/HelperPutBack.h"

#include <string>
#include <vector>

namespace vantle::HelperPutBack {

using TrashMover::StagedFailure;

std::expected<void, StagedFailure> putBack(const OpenItem& item, const OpenItem& destination, std::uint32_t user,
                                           const PrivilegedPathPolicy& policy, const DirectoryHandle& staging) {
  // Judged again from what arrived: it may have changed while it lay in the Trash.
  const TrashMover::StagedRecheck recheck = [&](const platform::FileStatus& staged) -> std::optional<StagedFailure> {
    // The destination path is combined with the owner and mode the staged item has now, not those
    // read when the item was opened.
    const auto rejection =
        policy.putBackRejection(destination.path(), staged.owner, static_cast<std::uint16_t>(staged.mode));
    if (!rejection) return std::nullopt;
    return TrashMover::Refused{std::string(PrivilegedPathPolicy::message(*rejection))};
  };
  // One candidate name only: the item gets exactly the requested name or the put-back fails.
  const std::vector<std::string> only{destination.name()};
  const TrashMover::StagingRename rename = TrashMover::exclusiveRename;
  // The parent is dereferenced unchecked, so the caller must pass a destination whose parent
  // folder is open.
  const auto placed = TrashMover::throughStaging(
      TrashMover::StagedMove{item, user, staging, *destination.parent(), only, rename, recheck});
  if (!placed) return std::unexpected(placed.error());
  return {};
}

}  // namespace vantle::HelperPutBack
