#pragma once

// Making written bytes durable, through the file system the folder was opened with. No
// flush reports why it failed; a false result means the bytes may not have reached the
// drive.

#include "platform/posix/UniqueFd.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::DriveFlush {

// What was written through the descriptor reaches the drive, before a rename that must
// not overtake it: the data-only form (fdatasync), and the full form when that fails.
[[nodiscard]] bool flushDescriptor(platform::FileSystem& fileSystem, platform::BorrowedFd fd);

// An open file in the folder, in full (fsync), then the folder's entries. On Linux a
// rename or a new name is durable only once the folder holding it is flushed too. The
// file is flushed through the descriptor it was written with, never reopened by name.
[[nodiscard]] bool flushFile(const DirectoryHandle& folder, platform::BorrowedFd file);

// The entries of a folder (names added, removed or renamed) reach the drive.
[[nodiscard]] bool flushFolder(const DirectoryHandle& folder);

}  // namespace vantle::DriveFlush
