#pragma once

// How the helper admits a connecting client: the client's group and a non-dumpable
// process, then the client requirement, evaluated by the security layer against the
// peer's process, with "anchor" standing for trust in the
// image file itself: the path the kernel gives for the running image, and every folder
// above it, form a closed chain owned by root, and the file found there is the very file
// the process runs.

#include <cstdint>
#include <memory>

#include "platform/ipc/Listener.h"
#include "platform/posix/FileSystem.h"
#include "platform/security/CodeRequirement.h"
#include "platform/security/PeerAdmission.h"

namespace vantle::ClientAdmission {

[[nodiscard]] platform::security::PeerAdmission::AnchorCheck closedChainAnchor(
    std::shared_ptr<platform::FileSystem> fileSystem);

// The listener's admission test; a peer that fails is closed unread, unlogged, uncounted.
// One that passes is asked again before each of its messages (still alive, untraced,
// non-dumpable, in the group, running the judged image) and disconnected when it no
// longer passes.
[[nodiscard]] platform::ipc::Listener::Admission admission(std::shared_ptr<platform::FileSystem> fileSystem,
                                                           std::uint32_t clientGroup,
                                                           platform::security::CodeRequirement requirement);

}  // namespace vantle::ClientAdmission
