#pragma once

// A file system that makes every call with an account's file credentials, on the calling
// thread alone, and restores the thread's own before the call returns: the kernel then
// checks each access as it would for that account, so that a root process asking on an
// account's behalf learns nothing the account could not have learned itself. A call whose
// credentials could not be taken fails (EPERM, or no answer) without being made. Where
// the account's credentials are the thread's own already, calls go straight through.
// Every call may be made from any thread; nothing is shared between calls.

#include <memory>

#include "platform/posix/FileCredentials.h"
#include "platform/posix/FileSystem.h"

namespace vantle::platform {

[[nodiscard]] std::shared_ptr<FileSystem> actingAs(std::shared_ptr<FileSystem> fileSystem, FileCredentials credentials);

}  // namespace vantle::platform
