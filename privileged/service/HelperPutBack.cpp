#include "privileged/service/HelperPutBack.h"

#include <string>
#include <variant>
#include <vector>

namespace vantle::HelperPutBack {

using TrashMover::StagedFailure;

std::expected<void, StagedFailure> putBack(const OpenItem& item, const OpenItem& destination, std::uint32_t user,
                                           const PrivilegedPathPolicy& policy, const DirectoryHandle& staging) {
  const TrashMover::Presence presence = TrashMover::presenceOf(item);
  if (const auto* gone = std::get_if<TrashMover::Gone>(&presence)) {
    return std::unexpected(TrashMover::Failed{gone->error});
  }
  if (std::holds_alternative<TrashMover::Another>(presence)) return std::unexpected(TrashMover::NotTheItem{});
  const ItemIdentity identity = std::get<TrashMover::There>(presence).identity;

  const std::string staged = TrashMover::stagedName(user, item.name());
  if (auto renamed = TrashMover::exclusiveRename(item, staged, staging); !renamed) {
    return std::unexpected(TrashMover::Failed{renamed.error()});
  }

  const auto status = staging.statEntry(staged);
  const bool isTheItem = status && ItemIdentity::fromStatus(*status) == identity;
  StagedFailure failure = TrashMover::NotTheItem{};
  if (isTheItem) {
    // Judged again from what arrived: it may have changed while it lay in the Trash.
    const auto rejection = policy.putBackRejection(destination.path(), status->owner,
                                                   static_cast<std::uint16_t>(status->mode));
    if (rejection) {
      failure = TrashMover::Refused{std::string(PrivilegedPathPolicy::message(*rejection))};
    } else {
      const std::vector<std::string> only{destination.name()};
      auto placed = TrashMover::renameToFirstFree(staged, staging, *destination.parent(), only);
      if (placed) return {};
      failure = TrashMover::Failed{placed.error()};
    }
  }
  // Back to the Trash, under another name if its own was taken meanwhile.
  const auto candidates = TrashMover::candidateNames(item.name(), identity.inode);
  const auto back = TrashMover::renameToFirstFree(staged, staging, *item.parent(), candidates);
  // Unless its status showed another entry, what stays may be the item.
  if (!back && (isTheItem || !status)) return std::unexpected(TrashMover::LeftInStaging{});
  return std::unexpected(failure);
}

}  // namespace vantle::HelperPutBack
