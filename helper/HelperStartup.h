#pragma once

// The helper's start-up, in the order it must happen: its own signature read on a
// thread of its own while the main thread waits, the requirement built from it, the
// listener (the service manager's socket, or one at the fixed path), the lifetime and
// the delegate, the staging sweep, and only then the listener resumed and the lifetime
// started. The main thread is then parked for good; the process ends through the
// lifetime's exit.

#include <memory>
#include <string>

#include "platform/posix/FileSystem.h"
#include "platform/posix/UserDatabase.h"
#include "privileged/trash/DataFolder.h"

namespace vantle::HelperStartup {

// Exit status of a helper whose own signature lacks a valid team identifier or version,
// whose system has no client group, or that cannot listen.
inline constexpr int cannotServe = 1;

// Puts every item an earlier run left in the staging folder of the helper's data folder
// into the Trash of the account its staged name names, under the data folder's lock,
// before any request is served. The accounts' home folders come from the user database.
void sweepStagingFolder(const DataFolder& dataFolder, const std::shared_ptr<const platform::UserDatabase>& users,
                        const std::string& systemDisk);

// Runs the helper; returns only when it cannot serve, with the exit status.
[[nodiscard]] int run(std::shared_ptr<platform::FileSystem> fileSystem);

}  // namespace vantle::HelperStartup
