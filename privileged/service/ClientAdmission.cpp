/*
 * Builds two callables for the listener: a check that the peer's image file sits in a closed
 * chain, and an admission test that runs this check and turns an admitted process into a recheck.
 */
#include "privileged/service/ClientAdmission.h"

#include <sys/stat.h>

#include "privileged/files/ItemIdentity.h"
#include "privileged/protected/ClosedChain.h"

namespace vantle::ClientAdmission {

platform::security::PeerAdmission::AnchorCheck closedChainAnchor(std::shared_ptr<platform::FileSystem> fileSystem) {
  return [fileSystem = std::move(fileSystem)](const std::string& imagePath, const platform::FileStatus& image) {
    if (!S_ISREG(image.mode)) return false;
    // Opening the path alone is not enough: a file put there after the process started would open
    // too, but its identity differs from the running image's.
    const auto item = ClosedChain::openClosed(fileSystem, imagePath, {0});
    if (!item) return false;
    return item->identity() == ItemIdentity::fromStatus(image);
  };
}

platform::ipc::Listener::Admission admission(std::shared_ptr<platform::FileSystem> fileSystem,
                                             std::uint32_t clientGroup,
                                             platform::security::CodeRequirement requirement) {
  return [anchor = closedChainAnchor(std::move(fileSystem)), clientGroup, requirement = std::move(requirement)](
             platform::BorrowedFd socket,
             const platform::ipc::Socket::PeerCredentials&) -> std::optional<platform::ipc::Connection::Recheck> {
    auto admitted = platform::security::PeerAdmission::admit(socket, clientGroup, requirement, anchor);
    if (!admitted) return std::nullopt;
    // The shared pointer lets copies of the recheck ask the same admitted process, which lives
    // until the last copy goes.
    return [process = std::make_shared<platform::security::PeerAdmission::AdmittedProcess>(std::move(*admitted))] {
      return process->stillAdmitted();
    };
  };
}

}  // namespace vantle::ClientAdmission
