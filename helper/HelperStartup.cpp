#include "helper/HelperStartup.h"

#include <memory>
#include <semaphore>
#include <thread>

#include "helper/HelperListenerDelegate.h"
#include "helper/HelperService.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/ipc/Listener.h"
#include "platform/posix/CachedUserDatabase.h"
#include "platform/posix/Posix.h"
#include "platform/posix/UserDatabase.h"
#include "platform/security/CodeSigning.h"
#include "privileged/account/AccountTrash.h"
#include "privileged/service/ClientAdmission.h"
#include "privileged/base/HelperIdentity.h"
#include "privileged/service/StandardOperations.h"
#include "privileged/service/UserAuthorization.h"
#include "privileged/trash/DataFolder.h"
#include "privileged/trash/TrashMover.h"

namespace vantle::HelperStartup {

void sweepStagingFolder(const DataFolder& dataFolder, const std::shared_ptr<const platform::UserDatabase>& users,
                        const std::string& systemDisk) {
  TrashMover::sweepAtStartUp(
      dataFolder, [users](std::uint32_t user) { return UserAuthorization::homeDirectory(*users, user); }, systemDisk,
      TrashMover::accountTrash(dataFolder.fileSystem()));
}

int run(std::shared_ptr<platform::FileSystem> fileSystem) {
  namespace CodeSigning = platform::security::CodeSigning;

  // Shared: the detached thread may still be inside release when acquire returns.
  const auto computed = std::make_shared<std::binary_semaphore>(0);
  std::thread([computed] {
    (void)CodeSigning::ownTeamIdentifier();
    (void)CodeSigning::ownBundleVersion();
    computed->release();
  }).detach();
  computed->acquire();
  const auto& team = CodeSigning::ownTeamIdentifier();
  const auto& version = CodeSigning::ownBundleVersion();
  if (!team || !version) return cannotServe;

  const platform::security::CodeRequirement requirement{std::string(HelperIdentity::applicationIdentifier), *team,
                                                        *version};
  // Every connection holds a few descriptors, each launchctl run a few more.
  (void)platform::Posix::raiseDescriptorLimit();
  // A client's frame may take 4 MiB, and its decoded strings as much again.
  platform::Posix::giveLargeBuffersBackAtOnce();
  // Each request's caller check asks it; its answers are kept while the sources stay unchanged.
  const std::shared_ptr<const platform::UserDatabase> users = std::make_shared<platform::CachedUserDatabase>(
      platform::systemUserDatabase(), platform::CachedUserDatabase::systemSources());
  // Without the client's group no client could ever be admitted.
  const auto clientGroup = users->groupByName(std::string(HelperIdentity::clientGroup));
  if (!clientGroup) return cannotServe;
  auto listener = platform::ipc::Listener::forService(std::string(HelperIdentity::socketPath));
  if (!listener) return cannotServe;
  (*listener)->setAdmission(ClientAdmission::admission(fileSystem, *clientGroup, requirement));

  const auto lifetime = HelperLifetime::standard(fileSystem);
  // The one data folder of the process, with the one lock of the ledger and the staging folder.
  const auto dataFolder = DataFolder::make(fileSystem, DataFolder::standardPath, platform::Posix::effectiveUser());
  if (!dataFolder) return cannotServe;
  StandardOperations::Settings settings{fileSystem, users, AdministratorAuthorization::standard()};
  settings.dataFolder = *dataFolder;
  // The system volume, found once for the process.
  const std::string systemDisk = AccountTrash::systemDisk(*fileSystem);
  settings.systemDisk = systemDisk;
  auto operations = std::make_shared<StandardOperations>(std::move(settings));
  (*listener)->setDelegate(std::make_shared<HelperListenerDelegate>(
      lifetime, requirement.text(), std::move(operations), std::make_shared<platform::TaskGroup>(HelperService::concurrentDaemonCommands)));

  sweepStagingFolder(**dataFolder, users, systemDisk);

  if (!(*listener)->resume()) return cannotServe;
  lifetime->start();
  // The listener stays for the life of the process, which ends through the lifetime.
  (void)listener->release();
  platform::parkForever();
}

}  // namespace vantle::HelperStartup
