/*
 * Binds the helper's operations to one set of settings and passes each request on to
 * HelperOperations. The constructor fills in the settings left open, so requests find them ready
 * and do not change them. For each request, small factories are built that check the caller, make
 * a policy for that caller and open the ledger; HelperOperations receives them as callables. A
 * daemon command takes two calls: it is planned first, with the account check, and then run.
 */
#include "privileged/service/StandardOperations.h"

#include <unistd.h>

#include "platform/posix/ActingFileSystem.h"
#include "platform/posix/Posix.h"

#include "privileged/account/AccountTrash.h"
#include "privileged/protected/RunningProgram.h"
#include "privileged/service/UserAuthorization.h"

namespace vantle {
namespace {

// User id 0 is root; planDaemonCommand hands it to the search for job declarations.
constexpr std::uint32_t trustedOwner = 0;

// The application's own command-line tool, from where this program runs; empty where none.
std::string ownToolOfThisProgram() {
  // The path comes from the running process itself, so the tool is looked for relative to wherever
  // this program was started. Failing to learn the path gives the same empty text as having no
  // tool.
  const auto program = RunningProgram::executablePath(::getpid());
  if (!program) return {};
  return PrivilegedPathPolicy::ownToolPath(*program).value_or("");
}

}  // namespace

// The file system, users and authorization have no defaults and are dereferenced unchecked, so the
// settings must supply them.
StandardOperations::StandardOperations(Settings settings) : settings_(std::move(settings)) {
  // Resolved once, here, through this file system: no request depends on which came first.
  if (!settings_.systemDisk) settings_.systemDisk = AccountTrash::systemDisk(*settings_.fileSystem);
  // Set even when no tool is found, as empty text; policyFactory relies on that when it
  // dereferences the optional.
  if (!settings_.ownToolPath) settings_.ownToolPath = ownToolOfThisProgram();
  if (!settings_.systemDaemonLabels) settings_.systemDaemonLabels = SystemDaemons::labels(settings_.fileSystem);
  if (!settings_.dataFolder) {
    // value() throws if the folder object is refused, so no operations object exists without one.
    // The same object then serves every request, which lets ledger memory kept in it outlive a
    // single request.
    settings_.dataFolder =
        DataFolder::make(settings_.fileSystem, DataFolder::standardPath, platform::Posix::effectiveUser()).value();
  }
}

std::expected<HelperRequest::Caller, HelperRefusal> StandardOperations::checkCaller(User user,
                                                                                     Approval approval) const {
  return HelperRequest::checkCaller(user, approval, *settings_.users, *settings_.authorization);
}

HelperOperations::AccountCheck StandardOperations::accountCheck(User user) const {
  // The user is fixed now and the approval is supplied when the check runs. The callable holds
  // this object's address, so it must not outlive the object; the same goes for the two factories
  // below.
  return [this, user](Approval approval) { return checkCaller(user, approval); };
}

HelperOperations::PolicyFactory StandardOperations::policyFactory(bool withOwnTool) const {
  return [this, withOwnTool](const HelperRequest::Caller& caller) {
    std::optional<std::string> ownTool;
    // Empty text becomes an absent tool here, so the policy is not given an empty path to compare
    // with.
    if (withOwnTool && !settings_.ownToolPath->empty()) ownTool = *settings_.ownToolPath;
    // The caller's paths are resolved with the caller's own rights.
    auto view =
        platform::actingAs(settings_.fileSystem, UserAuthorization::fileCredentials(*settings_.users, caller.user));
    // The policy receives two file systems: the helper's own, and the view limited to the caller's
    // credentials.
    return PrivilegedPathPolicy::standard(settings_.fileSystem, {caller.user, caller.homeDirectory, std::move(view)},
                                          ownTool, *settings_.systemDisk);
  };
}

HelperOperations::LedgerFactory StandardOperations::ledgerFactory() const {
  // Every request opens the ledger anew, on what the last one kept of it.
  return [this]() -> HelperLedger::Pointer {
    // A ledger that cannot be opened turns into a null pointer, and the reason is dropped here.
    auto ledger = HelperLedger::make(settings_.dataFolder, HelperLedger::standardMaximumEntries);
    return ledger ? *ledger : nullptr;
  };
}

ServiceOperations::MoveReply StandardOperations::moveToTrash(User user, std::int64_t version, Approval approval,
                                                             const std::vector<std::string>& paths) {
  // The one operation that passes true, so only a move's policy knows the application's own tool.
  return HelperOperations::moveToTrash(user, version, approval, paths, accountCheck(user), policyFactory(true),
                                       ledgerFactory());
}

std::optional<std::string> StandardOperations::putBack(User user, std::int64_t version, Approval approval,
                                                       const std::string& trashPath, const std::string& destination) {
  return HelperOperations::putBack(user, version, approval, trashPath, destination, accountCheck(user),
                                   policyFactory(false), ledgerFactory());
}

std::optional<std::string> StandardOperations::moveLedgerToTrash(User user, std::int64_t version) {
  const auto& users = settings_.users;
  // The home lookup captures a copy of the shared pointer, so it keeps the user database alive by
  // itself. It takes any account id, not just the caller's.
  const HelperOperations::HandOver handOver{
      settings_.dataFolder, [users](std::uint32_t account) { return UserAuthorization::homeDirectory(*users, account); },
      *settings_.systemDisk, TrashMover::accountTrash(settings_.fileSystem)};
  return HelperOperations::moveLedgerToTrash(user, version, accountCheck(user), policyFactory(false), handOver);
}

std::optional<std::string> StandardOperations::makeTrash(User user, std::int64_t version, Approval approval) {
  return HelperOperations::makeTrash(user, version, approval, accountCheck(user), policyFactory(false));
}

std::expected<std::vector<std::string>, HelperRefusal> StandardOperations::planDaemonCommand(
    User user, std::int64_t version, Approval approval, const std::string& commandWord, const std::string& label) {
  const auto& fileSystem = settings_.fileSystem;
  return HelperOperations::planDaemonCommand(
      user, version, approval, commandWord, label,
      [this, user](Approval given) -> std::expected<void, HelperRefusal> {
        // The plan needs only a yes or a refusal, so the checked caller is dropped and its error
        // is passed on unchanged.
        if (auto caller = checkCaller(user, given); !caller) return std::unexpected(caller.error());
        return {};
      },
      [this, &fileSystem](std::string_view jobLabel) {
        // Only the application daemons folder from the settings is searched; the system's own
        // labels go to the planner separately, as the last argument.
        return LaunchJobDeclarations::declarations(fileSystem, jobLabel, settings_.applicationDaemons, {trustedOwner});
      },
      *settings_.systemDaemonLabels);
}

std::optional<std::string> StandardOperations::runDaemonCommand(const std::vector<std::string>& arguments, User user,
                                                                std::stop_token stop) {
  // Expects the arguments planDaemonCommand returned. The account check takes place there and none
  // is passed here, so planning must come first.
  return HelperOperations::runDaemonCommand(arguments, user, std::move(stop), settings_.launchctl);
}

}  // namespace vantle
