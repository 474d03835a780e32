#pragma once

// The operations the helper serves, bound to the things they check against: the file
// system, the user database, the administrator authorization and the launchctl to run.
// Each request first passes the checks that stop it (version, item count, path lengths,
// caller) and then finds the caller's Trash; the moves and the ledger hand-over come
// with the trash mover. Until then a move answers as when its moves cannot be recorded
// (cannotKeepRecord), a put-back as when the record cannot be read (cannotReadRecord),
// and a ledger hand-over with the platform's words for ENOTSUP; making the Trash and the
// daemon commands are whole.

#include <memory>

#include "platform/posix/FileSystem.h"
#include "platform/posix/UserDatabase.h"
#include "privileged/daemons/DaemonCommand.h"
#include "privileged/service/AdministratorAuthorization.h"
#include "privileged/service/HelperRequest.h"
#include "privileged/service/ServiceOperations.h"

namespace vantle {

class StandardOperations final : public ServiceOperations {
 public:
  struct Settings {
    std::shared_ptr<platform::FileSystem> fileSystem;
    std::shared_ptr<const platform::UserDatabase> users;
    std::shared_ptr<const AdministratorAuthorization> authorization;
    DaemonCommands::Launchctl launchctl{};
    // Where daemon commands find the jobs they may act on, and macOS's own jobs' labels
    // (none: read once per process from the system's folders).
    std::string applicationDaemons{LaunchJobDeclarations::applicationDaemonsFolder};
    std::optional<LaunchJobDeclarations::LabelSet> systemDaemonLabels{};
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
  // Whether the caller has a Trash, made when create says so and it may be made.
  [[nodiscard]] bool hasTrash(const HelperRequest::Caller& caller, bool create) const;

  Settings settings_;
};

// The answer to a move refused whole: each of the first 100 paths, in request order, to
// the refusal's message, the first occurrence of a path keeping its entry.
[[nodiscard]] ServiceOperations::MoveReply refusedWhole(const std::vector<std::string>& paths, HelperRefusal refusal);

}  // namespace vantle
