#pragma once

// The operations behind the helper's requests. Each checks its request in the fixed
// order, calls the subsystems, which give back outcomes and never log, and writes the
// request log once for what happened. Thread-safe; each runs on its request's thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/base/HelperRefusal.h"
#include "privileged/daemons/DaemonCommand.h"
#include "privileged/daemons/Launchctl.h"
#include "privileged/daemons/LaunchJobDeclarations.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/policy/PrivilegedPathPolicy.h"
#include "privileged/base/HelperIdentity.h"
#include "privileged/service/HelperRequest.h"
#include "privileged/service/ServiceOperations.h"
#include "privileged/trash/DataFolder.h"
#include "privileged/trash/HelperLedger.h"
#include "privileged/trash/TrashMover.h"

namespace vantle::HelperOperations {

// The request's caller check with its approval: success, or the refusal to reply with.
using CallerCheck = std::function<std::expected<void, HelperRefusal>(std::span<const std::uint8_t> approval)>;

// Checks a daemon-command request (version, caller, command word, label, declaring
// property list) and gives the launchctl arguments, or the refusal to reply with at
// once, logged under "launchctl <word> <label>". Runs on the delivery thread.
[[nodiscard]] std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
    std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
    std::string_view commandWord, std::string_view label, const CallerCheck& checkCaller,
    const DeclarationLookup& declaringPropertyLists,
    const LaunchJobDeclarations::LabelSet& systemDaemonLabels);

// Runs launchctl with a planned argument list, blocking until it is over; the stop token
// is the background task's. Logs one line under "launchctl <arguments>" and gives the
// reply.
[[nodiscard]] std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                                          std::optional<std::uint32_t> user,
                                                          std::stop_token stop = {},
                                                          const Launchctl& launchctl = {});

// ---- Moving to the Trash, putting back, the maintenance requests ---------------------

// The caller check that gives the checked caller (account and home folder).
using AccountCheck = std::function<std::expected<HelperRequest::Caller, HelperRefusal>(
    std::span<const std::uint8_t> approval)>;
// The caller's policy, built for the checked caller; called once per request.
using PolicyFactory = std::function<PrivilegedPathPolicy(const HelperRequest::Caller& caller)>;
// A newly opened ledger; null when its data folder cannot be used.
using LedgerFactory = std::function<HelperLedger::Pointer()>;
// The monotonic clock the time budget is read from.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What a move may have swapped, for tests: the rename into the staging folder and the
// clock of the budget and the screening (the mover reads the steady clock itself).
struct MoveSeams {
  TrashMover::StagingRename stagingRename = TrashMover::exclusiveRename;
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

using MoveReply = ServiceOperations::MoveReply;

// The answer to a move refused whole: each of the first 100 paths, in request order, to
// the refusal's message, the first occurrence of a path keeping its entry.
[[nodiscard]] MoveReply refusedWhole(const std::vector<std::string>& paths, HelperRefusal refusal);

// The move-to-Trash request: the checks that refuse it whole (version, count, caller,
// Trash), then each path screened in request order against the path policy within a
// 90-second budget that starts when the Trash is found, then the accepted items moved
// through the staging folder after the moves were written to the ledger. Every requested
// path (of the first 100 when refused whole) is answered in exactly one of the two maps.
// Logs a summary line, then one line per path left, in ascending order of path.
[[nodiscard]] MoveReply moveToTrash(std::optional<std::uint32_t> user, std::int64_t version,
                                    std::span<const std::uint8_t> approval, const std::vector<std::string>& paths,
                                    const AccountCheck& checkCaller, const PolicyFactory& makePolicy,
                                    const LedgerFactory& openLedger, const MoveSeams& seams = {});

// The refused map of a move from the screening's messages and the mover's: a path the
// screening refused keeps its message, and a path that was moved (another spelling of it
// was accepted) is answered as moved only.
[[nodiscard]] std::map<std::string, std::string> mergeRefused(std::map<std::string, std::string> screened,
                                                              const std::map<std::string, std::string>& left,
                                                              const std::map<std::string, std::string>& moved);

// The put-back request: the item at trashPath in the caller's Trash goes back to
// destination, only when the ledger recorded exactly that place for this account and the
// policy still allows it there, through the staging folder. None when it is back; else
// the message. On any failure the item is in the Trash, or (keptByTheHelper) in the
// staging folder with its ledger entry. Its looks into folders share one whole look with
// the move's 90-second budget (read from now), which starts when the caller is checked;
// a refusal a look cut short by it may have caused answers ranOutOfTime.
[[nodiscard]] std::optional<std::string> putBack(std::optional<std::uint32_t> user, std::int64_t version,
                                                 std::span<const std::uint8_t> approval, const std::string& trashPath,
                                                 const std::string& destination, const AccountCheck& checkCaller,
                                                 const PolicyFactory& makePolicy, const LedgerFactory& openLedger,
                                                 const Clock& now = [] { return std::chrono::steady_clock::now(); });

// The make-the-Trash request: none when the caller has a Trash (made when it may be).
[[nodiscard]] std::optional<std::string> makeTrash(std::optional<std::uint32_t> user, std::int64_t version,
                                                   std::span<const std::uint8_t> approval,
                                                   const AccountCheck& checkCaller, const PolicyFactory& makePolicy);

// The helper's data folder, and what the kept items in it need to reach their owners'
// Trash before it is handed over.
struct HandOver {
  DataFolder::Pointer dataFolder;
  TrashMover::HomeDirectoryLookup homeDirectoryOf;
  std::string disk;
  TrashMover::TrashLookup trashOf;
};

// The ledger request: for an administrator only (it carries no approval), the data folder
// with the ledger in it moved into the caller's Trash, kept items first put into their
// owners' Trash, holding the data folder's lock throughout (TrashMover::
// moveDataFolderToTrash). None when done or when there was no data folder; else the
// message.
[[nodiscard]] std::optional<std::string> moveLedgerToTrash(std::optional<std::uint32_t> user, std::int64_t version,
                                                           const AccountCheck& checkCaller,
                                                           const PolicyFactory& makePolicy, const HandOver& handOver);

}  // namespace vantle::HelperOperations
