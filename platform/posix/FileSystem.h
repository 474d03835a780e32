#pragma once

// The one seam between privileged code and the file system: calls relative to open
// folder descriptors, each failure a PosixError value, nothing logged. Privileged code
// takes a FileSystem from whoever owns the fixed paths (the helper passes the Linux one),
// never a hidden default, so that a test can make any one call fail.
//
// Contract of every implementation:
// - every descriptor it opens is close-on-exec and owned by the UniqueFd it returns;
// - a name is passed to the kernel as it is: callers that must stay below a folder pass
//   one entry name, never a path;
// - no call retries or falls back to a weaker form (a rename that cannot be exclusive
//   fails); every call may be made from any thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/FileStatus.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat with the flags given (O_CLOEXEC added).
  [[nodiscard]] virtual PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags,
                                                     mode_t mode) = 0;
  // A search-only (O_PATH) folder descriptor. With follow no, a link there fails with
  // ELOOP and anything else that is not a folder with ENOTDIR.
  [[nodiscard]] virtual PosixResult<UniqueFd> openFolderAt(BorrowedFd folder, const std::string& name,
                                                           Follow follow) = 0;
  [[nodiscard]] virtual PosixResult<FileStatus> statusAt(BorrowedFd folder, const std::string& name,
                                                         Follow follow) = 0;
  [[nodiscard]] virtual PosixResult<FileStatus> status(BorrowedFd fd) = 0;
  // The entry's stored name with its device and inode; absent when there is no entry.
  [[nodiscard]] virtual std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name) = 0;
  [[nodiscard]] virtual PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode) = 0;
  // Both take any descriptor, a search-only one included.
  [[nodiscard]] virtual PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group) = 0;
  [[nodiscard]] virtual PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) = 0;
  // Never replaces anything: EEXIST when the target name is taken.
  [[nodiscard]] virtual PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName,
                                                          BorrowedFd toFolder, const std::string& toName) = 0;
  // Replaces the target; only for a file the helper writes whole (the ledger).
  [[nodiscard]] virtual PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName,
                                                          BorrowedFd toFolder, const std::string& toName) = 0;
  // Writes every byte, or fails having written some.
  [[nodiscard]] virtual PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes) = 0;
  [[nodiscard]] virtual PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) = 0;
  [[nodiscard]] virtual PosixResult<void> flushFile(BorrowedFd fd, FlushForm form) = 0;
  // Makes the folder's entries (names added, removed, renamed) durable.
  [[nodiscard]] virtual PosixResult<void> flushFolder(BorrowedFd folder) = 0;
  // A regular file of at most limit bytes read whole, opened without blocking; EINVAL
  // for anything else, EFBIG for a larger file. The status is the open file's own. The
  // bytes are read into memory (its contents dropped), so that a large file read again
  // and again needs no new memory.
  [[nodiscard]] virtual PosixResult<WholeFile> readWhole(BorrowedFd folder, const std::string& name,
                                                         std::size_t limit, Follow follow,
                                                         std::vector<std::uint8_t> memory = {}) = 0;
  // The entries of a folder (a final link not followed), or tooMany past limit entries.
  [[nodiscard]] virtual PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name,
                                                              std::size_t limit) = 0;
  // realpath: for the few places that need a resolved text, never to act on it later.
  [[nodiscard]] virtual PosixResult<std::string> realPath(const std::string& path) = 0;
  // Where an open descriptor is now, as raw bytes.
  [[nodiscard]] virtual PosixResult<std::string> currentPath(BorrowedFd fd) = 0;
  // The mount point of the file system holding a path (links followed).
  [[nodiscard]] virtual std::optional<std::string> mountPoint(const std::string& path) = 0;
  // The UUID text of the volume holding an open item; absent where there is none.
  [[nodiscard]] virtual std::optional<std::string> volumeIdentifier(BorrowedFd fd) = 0;
};

// The file system of this machine, one instance for the process.
[[nodiscard]] const std::shared_ptr<FileSystem>& linuxFileSystem();

}  // namespace vantle::platform
