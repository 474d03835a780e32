#include "privileged/service/StandardOperations.h"

#include <cerrno>

#include "platform/posix/PosixError.h"
#include "privileged/account/AccountTrash.h"
#include "privileged/base/RequestLog.h"
#include "privileged/service/HelperIdentity.h"
#include "privileged/service/HelperOperations.h"

namespace vantle {
namespace {

constexpr std::uint32_t trustedOwner = 0;

}  // namespace

ServiceOperations::MoveReply refusedWhole(const std::vector<std::string>& paths, HelperRefusal refusal) {
  ServiceOperations::MoveReply reply;
  const std::size_t count = std::min(paths.size(), HelperRequest::maximumItems);
  for (std::size_t i = 0; i < count; ++i) reply.refused.emplace(paths[i], std::string(message(refusal)));
  return reply;
}

StandardOperations::StandardOperations(Settings settings) : settings_(std::move(settings)) {}

std::expected<HelperRequest::Caller, HelperRefusal> StandardOperations::checkCaller(User user,
                                                                                     Approval approval) const {
  return HelperRequest::checkCaller(user, approval, *settings_.users, *settings_.authorization);
}

bool StandardOperations::hasTrash(const HelperRequest::Caller& caller, bool create) const {
  const std::string& disk = AccountTrash::systemDisk(*settings_.fileSystem);
  return AccountTrash::trashFolder(settings_.fileSystem, caller.homeDirectory, disk, trustedOwner, caller.user, create)
      .has_value();
}

ServiceOperations::MoveReply StandardOperations::moveToTrash(User user, std::int64_t version, Approval approval,
                                                             const std::vector<std::string>& paths) {
  const auto refusal = [&]() -> HelperRefusal {
    if (version != HelperIdentity::protocolVersion) return HelperRefusal::outOfDate;
    if (paths.size() > HelperRequest::maximumItems) return HelperRefusal::tooManyItems;
    const auto caller = checkCaller(user, approval);
    if (!caller) return caller.error();
    if (!hasTrash(*caller, true)) return HelperRefusal::noTrash;
    // No move can be recorded before the mover arrives.
    return HelperRefusal::cannotKeepRecord;
  }();
  logOutcome(requestSubject("Move to the Trash", user), refusedLogText(refusal));
  return refusedWhole(paths, refusal);
}

std::optional<std::string> StandardOperations::putBack(User user, std::int64_t version, Approval approval,
                                                       const std::string& trashPath, const std::string& destination) {
  const std::string subject = requestSubject("Put Back", user);
  const auto refused = [&](HelperRefusal refusal) {
    logOutcome(subject, refusedLogText(refusal));
    return std::optional<std::string>(message(refusal));
  };
  if (version != HelperIdentity::protocolVersion) return refused(HelperRefusal::outOfDate);
  if (trashPath.size() > HelperRequest::maximumPathLength || destination.size() > HelperRequest::maximumPathLength) {
    return refused(HelperRefusal::pathTooLong);
  }
  const auto caller = checkCaller(user, approval);
  if (!caller) return refused(caller.error());
  // From here on the item is named in the log.
  const HelperRefusal left = hasTrash(*caller, false) ? HelperRefusal::cannotReadRecord : HelperRefusal::notInTrash;
  logLeftItem(subject, trashPath, message(left));
  return std::string(message(left));
}

std::optional<std::string> StandardOperations::moveLedgerToTrash(User user, std::int64_t version) {
  const std::string subject = requestSubject("Its ledger to the Trash", user);
  const auto refusal = [&]() -> std::optional<HelperRefusal> {
    if (version != HelperIdentity::protocolVersion) return HelperRefusal::outOfDate;
    const auto caller = checkCaller(user, {});
    if (!caller) return caller.error();
    if (!hasTrash(*caller, true)) return HelperRefusal::noTrash;
    return std::nullopt;
  }();
  if (refusal) {
    logOutcome(subject, refusedLogText(*refusal));
    return std::string(message(*refusal));
  }
  const std::string description = platform::PosixError(ENOTSUP).description();
  logOutcome(subject, "refused. " + description);
  return description;
}

std::optional<std::string> StandardOperations::makeTrash(User user, std::int64_t version, Approval approval) {
  const std::string subject = requestSubject("Make its Trash", user);
  const auto refusal = [&]() -> std::optional<HelperRefusal> {
    if (version != HelperIdentity::protocolVersion) return HelperRefusal::outOfDate;
    const auto caller = checkCaller(user, approval);
    if (!caller) return caller.error();
    if (!hasTrash(*caller, true)) return HelperRefusal::noTrash;
    return std::nullopt;
  }();
  if (refusal) {
    logOutcome(subject, refusedLogText(*refusal));
    return std::string(message(*refusal));
  }
  logOutcome(subject, "done");
  return std::nullopt;
}

std::expected<std::vector<std::string>, HelperRefusal> StandardOperations::planDaemonCommand(
    User user, std::int64_t version, Approval approval, const std::string& commandWord, const std::string& label) {
  const auto& fileSystem = settings_.fileSystem;
  return HelperOperations::planDaemonCommand(
      user, version, approval, commandWord, label,
      [this, user](Approval given) -> std::expected<void, HelperRefusal> {
        if (auto caller = checkCaller(user, given); !caller) return std::unexpected(caller.error());
        return {};
      },
      [this, &fileSystem](std::string_view jobLabel) {
        return LaunchJobDeclarations::declarations(fileSystem, jobLabel, settings_.applicationDaemons, {trustedOwner});
      },
      settings_.systemDaemonLabels ? *settings_.systemDaemonLabels : SystemDaemons::labels(fileSystem));
}

std::optional<std::string> StandardOperations::runDaemonCommand(const std::vector<std::string>& arguments, User user,
                                                                std::stop_token stop) {
  return HelperOperations::runDaemonCommand(arguments, user, std::move(stop), settings_.launchctl);
}

}  // namespace vantle
