/*
 * Carries out daemon commands, moves to the Trash, put-backs and the hand-over of the ledger. A
 * daemon command comes in two halves: planDaemonCommand checks it and logs only refusals, and
 * runDaemonCommand takes the arguments it gave and logs the result. The other requests test the
 * version before the caller, then build the path policy for the caller that check returned. A move
 * goes from screening to the ledger to the mover; a put-back needs the ledger's entry before it
 * touches the item.
 */
#include "privileged/service/HelperOperations.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/text/Text.h"
#include "privileged/base/RequestLog.h"
#include "privileged/files/OpenItem.h"
#include "privileged/protected/WholeLook.h"
#include "privileged/service/HelperPutBack.h"

namespace vantle::HelperOperations {

using HelperIdentity::protocolVersion;

std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
    std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
    std::string_view commandWord, std::string_view label, const CallerCheck& checkCaller,
    const DeclarationLookup& declaringPropertyLists,
    const LaunchJobDeclarations::LabelSet& systemDaemonLabels) {
  // The checks sit in one lambda so that any refusal leaves through the single log call below. The
  // caller is checked before the label, so a refused caller never causes a property-list lookup.
  const auto planned = [&]() -> std::expected<std::vector<std::string>, HelperRefusal> {
    if (version != protocolVersion) return std::unexpected(HelperRefusal::outOfDate);
    if (auto caller = checkCaller(approval); !caller) return std::unexpected(caller.error());
    return launchctlArguments(commandWord, label, systemDaemonLabels, declaringPropertyLists);
  }();
  // A planned command is not logged here, since runDaemonCommand logs it once launchctl is over;
  // logging both would give one request two lines.
  if (!planned) {
    std::string title = "launchctl ";
    title += commandWord;
    title += ' ';
    title += label;
    logOutcome(requestSubject(title, user), refusedLogText(planned.error()));
  }
  return planned;
}

std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                            std::optional<std::uint32_t> user, std::stop_token stop,
                                            const Launchctl& launchctl) {
  Launchctl::Outcome outcome = launchctl.run(arguments, std::move(stop));
  std::string title = "launchctl";
  for (const std::string& argument : arguments) {
    title += ' ';
    title += argument;
  }
  logOutcome(requestSubject(title, user), outcome.logText);
  return std::move(outcome.reply);
}

// ---- Moving to the Trash ----------------------------------------------------------------

MoveReply refusedWhole(const std::vector<std::string>& paths, HelperRefusal refusal) {
  MoveReply reply;
  // Bounds the reply even when the request itself is too long: 250 paths refused as tooManyItems
  // give at most 100 entries, fewer if some of those 100 repeat.
  const std::size_t count = std::min(paths.size(), HelperRequest::maximumItems);
  for (std::size_t i = 0; i < count; ++i) reply.refused.emplace(paths[i], std::string(message(refusal)));
  return reply;
}

// Works on its own copy of the screened map, adding first and erasing last. Example: a path sent
// twice may be accepted the first time and run out of time the second, so it is in both screened
// and moved; the erase leaves it only in moved.
std::map<std::string, std::string> mergeRefused(std::map<std::string, std::string> screened,
                                                const std::map<std::string, std::string>& left,
                                                const std::map<std::string, std::string>& moved) {
  for (const auto& [path, text] : left) screened.try_emplace(path, text);
  // An item in the Trash must be answered as moved, or the client could not put it back.
  for (const auto& entry : moved) screened.erase(entry.first);
  return screened;
}

namespace {

// The paths left, in the order the log names them: canonically equivalent paths are
// equal, others ordered by their scalar values (the byte order of their NFC forms).
std::vector<const std::pair<const std::string, std::string>*> inLogOrder(
    const std::map<std::string, std::string>& refused) {
  // Each NFC form is computed once here rather than in every comparison. The pointers lead into
  // the caller's map, which must outlive the result and stay unchanged.
  std::vector<std::pair<std::string, const std::pair<const std::string, std::string>*>> keyed;
  keyed.reserve(refused.size());
  for (const auto& entry : refused) keyed.emplace_back(platform::Text::nfc(entry.first), &entry);
  // Stable, so two spellings with the same NFC form keep the map's order: an e with a combining
  // accent stays before the single accented letter, because its first byte is smaller.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const std::pair<const std::string, std::string>*> ordered;
  ordered.reserve(keyed.size());
  for (const auto& entry : keyed) ordered.push_back(entry.second);
  return ordered;
}

}  // namespace

MoveReply moveToTrash(std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
                      const std::vector<std::string>& paths, const AccountCheck& checkCaller,
                      const PolicyFactory& makePolicy, const LedgerFactory& openLedger, const MoveSeams& seams) {
  const std::string subject = requestSubject("Move to the Trash", user);
  const auto refuseWhole = [&](HelperRefusal refusal) {
    logOutcome(subject, refusedLogText(refusal));
    return refusedWhole(paths, refusal);
  };
  if (version != protocolVersion) return refuseWhole(HelperRefusal::outOfDate);
  if (paths.size() > HelperRequest::maximumItems) return refuseWhole(HelperRefusal::tooManyItems);
  const auto caller = checkCaller(approval);
  if (!caller) return refuseWhole(caller.error());

  // Held in an optional so that it can be destroyed as soon as screening is over, before the
  // function ends.
  std::optional<PrivilegedPathPolicy> policy(makePolicy(*caller));
  const auto trash = policy->trashFolder(caller->user, true);
  if (!trash) return refuseWhole(HelperRefusal::noTrash);

  // One deadline serves the loop, the look and the mover, so time spent on screening is taken from
  // the time left for moving.
  const auto deadline = seams.now() + HelperRequest::timeBudget;
  const auto look = ProtectedData::WholeLook::make([now = seams.now, deadline] { return now() >= deadline; },
                                                   [](std::int64_t) {});
  std::vector<TrashMover::Item> accepted;
  std::map<std::string, std::string> screened;
  for (const std::string& path : paths) {
    // Tested before the clock, so an overlong path gets the same answer whether or not the budget
    // is spent, and is never opened.
    if (path.size() > HelperRequest::maximumPathLength) {
      screened.insert_or_assign(path, std::string(message(HelperRefusal::pathTooLong)));
      continue;
    }
    // Once the deadline has passed, the remaining paths are answered without being opened, while
    // items accepted earlier still go on to the mover.
    if (seams.now() >= deadline) {
      screened.insert_or_assign(path, std::string(message(HelperRefusal::ranOutOfTime)));
      continue;
    }
    std::int64_t stopsBefore = 0;
    std::expected<OpenItem::Pointer, PrivilegedPathPolicy::Rejection> opened;
    {
      const ProtectedData::WholeLook::Binding bound(look);
      // The counter adds up over the whole loop, so only its growth during this path's look
      // matters. Example: 2 before and 3 after a rejection means this look was cut short and the
      // answer is ranOutOfTime; 2 and 2 means the policy's own reason stands.
      stopsBefore = look->stops.load();
      opened = policy->openForMoving(path);
    }
    if (opened) {
      accepted.push_back(TrashMover::Item{path, std::move(*opened)});
    } else if (look->stops.load() > stopsBefore) {
      // The rejection may come from a look the budget cut short.
      screened.insert_or_assign(path, std::string(message(HelperRefusal::ranOutOfTime)));
    } else {
      screened.insert_or_assign(path, std::string(PrivilegedPathPolicy::message(opened.error())));
    }
  }
  // The accepted items are already open and carry their own pointers, so the move below no longer
  // needs the policy.
  policy.reset();

  // Opened only after screening, and before anything is moved. A refusal here covers the whole
  // request and replaces the messages gathered in screened, even for paths the policy had rejected
  // for a reason of their own.
  const HelperLedger::Pointer ledger = openLedger();
  if (!ledger) return refuseWhole(HelperRefusal::cannotKeepRecord);
  auto outcome = TrashMover::moveThroughStaging(accepted, **trash, *ledger, caller->user, deadline,
                                                seams.stagingRename);
  if (!outcome) return refuseWhole(HelperRefusal::cannotKeepRecord);

  // The moved map must be in the reply before the merge, which reads it from there to drop paths
  // from the refused ones.
  MoveReply reply{std::move(outcome->moved), {}};
  reply.refused = mergeRefused(std::move(screened), outcome->left, reply.moved);
  logOutcome(subject, std::to_string(reply.moved.size()) + " moved, " + std::to_string(reply.refused.size()) +
                          " refused");
  for (const auto* entry : inLogOrder(reply.refused)) logLeftItem(subject, entry->first, entry->second);
  return reply;
}

// ---- Putting back -----------------------------------------------------------------------

std::optional<std::string> putBack(std::optional<std::uint32_t> user, std::int64_t version,
                                   std::span<const std::uint8_t> approval, const std::string& trashPath,
                                   const std::string& destination, const AccountCheck& checkCaller,
                                   const PolicyFactory& makePolicy, const LedgerFactory& openLedger,
                                   const Clock& now) {
  const std::string subject = requestSubject("Put Back", user);
  // For refusals that concern the request as a whole: the log line carries only the subject and
  // the reason, not the path.
  const auto refused = [&](HelperRefusal refusal) {
    logOutcome(subject, refusedLogText(refusal));
    return std::optional<std::string>(message(refusal));
  };
  // From here on the item is named in the log.
  const auto left = [&](std::string_view text) {
    logLeftItem(subject, trashPath, text);
    return std::optional<std::string>(text);
  };
  if (version != protocolVersion) return refused(HelperRefusal::outOfDate);
  // Done while refusals still leave the path out of the log, so an overlong path is neither logged
  // nor opened.
  if (trashPath.size() > HelperRequest::maximumPathLength || destination.size() > HelperRequest::maximumPathLength) {
    return refused(HelperRefusal::pathTooLong);
  }
  const auto caller = checkCaller(approval);
  if (!caller) return refused(caller.error());

  // Every look of this request, the recheck after staging included, runs within the budget.
  const auto deadline = now() + HelperRequest::timeBudget;
  const auto look = ProtectedData::WholeLook::make([now, deadline] { return now() >= deadline; },
                                                   [](std::int64_t) {});
  const ProtectedData::WholeLook::Binding bound(look);
  const auto refusedWithin = [&](PrivilegedPathPolicy::Rejection rejection) {
    // The look belongs to this request alone, so any stop counts, even one from an earlier step
    // than the one that was rejected.
    if (look->stops.load() > 0) return left(message(HelperRefusal::ranOutOfTime));
    return left(PrivilegedPathPolicy::message(rejection));
  };

  const PrivilegedPathPolicy policy = makePolicy(*caller);
  const auto trash = policy.trashFolder(caller->user, false);
  if (!trash) return left(message(HelperRefusal::notInTrash));
  const OpenItem::Pointer item = policy.openInTrash(trashPath, **trash);
  if (!item) return left(message(HelperRefusal::notInTrash));
  // Takes the open item as well as the destination, so the item must be found in the Trash first.
  const auto place = policy.openPutBackDestination(destination, *item);
  if (!place) return refusedWithin(place.error());

  const HelperLedger::Pointer ledger = openLedger();
  if (!ledger) return left(message(HelperRefusal::cannotReadRecord));
  // The result has two layers: an empty outer one means the record could not be read, an empty
  // inner one that it holds no entry for this item and account. They get different messages, so
  // the outer one must be tested first.
  const auto recorded = ledger->recordedEntry(*item, caller->user);
  if (!recorded) return left(message(HelperRefusal::cannotReadRecord));
  // Compares with the path of the place the policy opened, not with the text the client sent.
  if (!*recorded || (*recorded)->path != (*place)->path()) return left(message(HelperRefusal::notInRecord));

  // Has three states: empty when the staging folder could not be opened, an error when the
  // put-back failed, and a success. The block ends the hold on the data folder before the ledger
  // is used again below.
  std::optional<std::expected<void, TrashMover::StagedFailure>> done;
  {
    const auto held = ledger->dataFolder()->hold();
    const auto staging = held.folder().openStagingFolder(held, true);
    if (staging) done = HelperPutBack::putBack(*item, **place, caller->user, policy, **staging);
  }
  if (!done) return left(message(HelperRefusal::cannotReadRecord));
  if (!*done) {
    if (std::holds_alternative<TrashMover::NotTheItem>(done->error())) return left(message(HelperRefusal::notInRecord));
    // Only a Refused failure can be the result of a look cut short, so only that one is answered
    // as ranOutOfTime; other failures keep the mover's own message.
    if (std::holds_alternative<TrashMover::Refused>(done->error()) && look->stops.load() > 0) {
      return left(message(HelperRefusal::ranOutOfTime));
    }
    return left(TrashMover::message(done->error()));
  }
  // Only the entry that led it back: a request that moved it again since keeps its own.
  ledger->forgetEntries(std::span(&**recorded, 1));
  logOutcome(subject, "done");
  return std::nullopt;
}

// ---- The maintenance requests -----------------------------------------------------------

std::optional<std::string> makeTrash(std::optional<std::uint32_t> user, std::int64_t version,
                                     std::span<const std::uint8_t> approval, const AccountCheck& checkCaller,
                                     const PolicyFactory& makePolicy) {
  const std::string subject = requestSubject("Make its Trash", user);
  const auto refusal = [&]() -> std::optional<HelperRefusal> {
    if (version != protocolVersion) return HelperRefusal::outOfDate;
    const auto caller = checkCaller(approval);
    if (!caller) return caller.error();
    // This call is the whole job: with true it may make a missing Trash, where putBack passes
    // false and only looks for one.
    if (!makePolicy(*caller).trashFolder(caller->user, true)) return HelperRefusal::noTrash;
    return std::nullopt;
  }();
  if (refusal) {
    logOutcome(subject, refusedLogText(*refusal));
    return std::string(message(*refusal));
  }
  logOutcome(subject, "done");
  return std::nullopt;
}

std::optional<std::string> moveLedgerToTrash(std::optional<std::uint32_t> user, std::int64_t version,
                                             const AccountCheck& checkCaller, const PolicyFactory& makePolicy,
                                             const HandOver& handOver) {
  const std::string subject = requestSubject("Its ledger to the Trash", user);
  // Filled inside the lambda but needed after it. Both are set on the only path that gives no
  // refusal, so they may be dereferenced once the refusal test is passed.
  std::optional<HelperRequest::Caller> caller;
  std::optional<DirectoryHandle::Pointer> trash;
  const auto refusal = [&]() -> std::optional<HelperRefusal> {
    if (version != protocolVersion) return HelperRefusal::outOfDate;
    // The request carries no approval: only an administrator passes.
    auto checked = checkCaller({});
    if (!checked) return checked.error();
    caller = std::move(*checked);
    auto found = makePolicy(*caller).trashFolder(caller->user, true);
    if (!found) return HelperRefusal::noTrash;
    trash = std::move(*found);
    return std::nullopt;
  }();
  if (refusal) {
    logOutcome(subject, refusedLogText(*refusal));
    return std::string(message(*refusal));
  }
  // The hold lasts until the move has returned its result and ends with the lambda, so the logging
  // below happens without it.
  const auto moved = [&] {
    const auto held = handOver.dataFolder->hold();
    return TrashMover::moveDataFolderToTrash(held, handOver.homeDirectoryOf, handOver.disk, handOver.trashOf, **trash,
                                             caller->user);
  }();
  if (!moved) {
    // The same description goes to the log and to the client, as the mover's errors are not
    // HelperRefusal values and have no message there.
    std::string description = moved.error().description();
    logOutcome(subject, "refused. " + description);
    return description;
  }
  logOutcome(subject, "done");
  return std::nullopt;
}

}  // namespace vantle::HelperOperations
