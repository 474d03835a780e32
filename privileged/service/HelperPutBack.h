#pragma once

// The part of a put-back that works inside the staging folder: the item is renamed out
// of the Trash into the staging folder under a name of its own, checked there to be the
// very item the ledger recorded and judged again by the path policy from what it is now,
// then renamed to its destination, never over anything found there. When any step after
// the first rename fails, it goes back to the folder of the Trash it came from, under the
// first free candidate of its name; only when that fails too does it stay in the staging
// folder (leftInStaging), where the next sweep puts it into its owner's Trash.
//
// Runs with the data folder's lock held by the caller. Touches the file system only through the
// descriptors it is handed; logs nothing.

#include <cstdint>
#include <expected>

#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/OpenItem.h"
#include "privileged/policy/PrivilegedPathPolicy.h"
#include "privileged/trash/TrashMover.h"

namespace vantle::HelperPutBack {

// item: the item opened in the Trash; destination: the place the policy opened for it
// (no facts, its parent open); staging: the open staging folder.
[[nodiscard]] std::expected<void, TrashMover::StagedFailure> putBack(const OpenItem& item,
                                                                     const OpenItem& destination, std::uint32_t user,
                                                                     const PrivilegedPathPolicy& policy,
                                                                     const DirectoryHandle& staging);

}  // namespace vantle::HelperPutBack
