#pragma once

// Making written bytes durable. Each flush tries the strongest form first and succeeds
// if any form does; none reports why it failed.

#include <string>

#include "platform/posix/UniqueFd.h"

namespace vantle::DriveFlush {

// The file at path (a link is not followed) and its folder's entry for it reach the
// drive. On Linux a rename or a new name is durable only once the folder is flushed too,
// so the folder holding the file is flushed after the file.
[[nodiscard]] bool flushFile(const std::string& path);

// What was written through the descriptor reaches the drive.
[[nodiscard]] bool flushDescriptor(platform::BorrowedFd fd);

// The entries of a folder (names added, removed or renamed) reach the drive. Takes any
// folder descriptor, a search-only one included.
[[nodiscard]] bool flushFolder(platform::BorrowedFd folder);

}  // namespace vantle::DriveFlush
