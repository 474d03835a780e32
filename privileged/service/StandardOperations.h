#pragma once

// The operations the helper serves, bound to the things they check against and act on:
// the file system, the user database, the administrator authorization, the launchctl to
// run, and the helper's fixed places (its data folder with the ledger, /Applications,
// the system volume). The policy and ledger factories the operations take are built
// here from those constants.

#include <memory>

#include "platform/posix/FileSystem.h"
#include "platform/posix/UserDatabase.h"
#include "privileged/daemons/DaemonCommand.h"
#include "privileged/daemons/Launchctl.h"
#include "privileged/service/AdministratorAuthorization.h"
#include "privileged/service/HelperOperations.h"
#include "privileged/service/HelperRequest.h"
#include "privileged/service/ServiceOperations.h"
#include "privileged/trash/DataFolder.h"

namespace vantle {

class StandardOperations final : public ServiceOperations {
 public:
  struct Settings {
    std::shared_ptr<platform::FileSystem> fileSystem;
    std::shared_ptr<const platform::UserDatabase> users;
    std::shared_ptr<const AdministratorAuthorization> authorization;
    Launchctl launchctl{};
    // Where daemon commands find the jobs they may act on, and macOS's own jobs' labels
    // (none: read from the system's folders when the operations are made).
    std::string applicationDaemons{LaunchJobDeclarations::applicationDaemonsFolder};
    std::optional<LaunchJobDeclarations::LabelSet> systemDaemonLabels{};
    // The helper's data folder, made once at start-up; none: the standard one on this
    // file system, owned by the effective user.
    DataFolder::Pointer dataFolder{};
    // The system volume's mount point (none: found when the operations are made).
    std::optional<std::string> systemDisk{};
    // The application's own command-line tool a move may take a link to (none: found from
    // where this program runs when the operations are made; empty text: there is none).
    std::optional<std::string> ownToolPath{};
  };

  explicit StandardOperations(Settings settings);

  MoveReply moveToTrash(User user, std::int64_t version, Approval approval,
                        const std::vector<std::string>& paths) override;
  std::optional<std::string> putBack(User user, std::int64_t version, Approval approval, const std::string& trashPath,
                                     const std::string& destination) override;
  std::optional<std::string> moveLedgerToTrash(User user, std::int64_t version) override;
  std::optional<std::string> makeTrash(User user, std::int64_t version, Approval approval) override;
  std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(User user, std::int64_t version,
                                                                           Approval approval,
                                                                           const std::string& commandWord,
                                                                           const std::string& label) override;
  std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments, User user,
                                              std::stop_token stop) override;

  // The caller check these operations use, for a connection's user.
  [[nodiscard]] std::expected<HelperRequest::Caller, HelperRefusal> checkCaller(User user, Approval approval) const;

 private:
  [[nodiscard]] HelperOperations::AccountCheck accountCheck(User user) const;
  // The caller's policy; the move's takes the application's own tool.
  [[nodiscard]] HelperOperations::PolicyFactory policyFactory(bool withOwnTool) const;
  [[nodiscard]] HelperOperations::LedgerFactory ledgerFactory() const;

  Settings settings_;
};

using HelperOperations::refusedWhole;

}  // namespace vantle
