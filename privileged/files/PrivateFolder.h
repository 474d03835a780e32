#pragma once

// A folder only its owner may use, as the helper's data folder and its staging folder
// must be: a real folder, not a link, owned by the account that uses it, with no group or
// other permission bits. The owner is handed in by whoever knows it (the helper's
// effective user, learned once at start-up).

#include <cstdint>

#include "platform/posix/FileStatus.h"
#include "platform/posix/PosixError.h"

namespace vantle::PrivateFolder {

// ELOOP for a link, ENOTDIR for anything else that is not a folder, EPERM for a folder of
// another owner or one that lets anyone else in.
[[nodiscard]] platform::PosixResult<void> check(const platform::FileStatus& status, std::uint32_t owner);

}  // namespace vantle::PrivateFolder
