#pragma once

// The Linux forms of the file and process calls the helper makes. Every descriptor
// is opened close-on-exec; every failure is a PosixError value; nothing here logs.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::Posix {

// What one status call says about an item.
struct Status {
  std::int64_t device = 0;  // st_dev as the kernel packs it
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // file type and permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  // Creation time; both 0 where the file system keeps none, the same on every call.
  std::int64_t birthSeconds = 0;
  std::uint32_t birthNanoseconds = 0;
  std::int64_t modifiedSeconds = 0;
  bool immutable = false;   // chattr +i
  bool appendOnly = false;  // chattr +a
};

enum class Follow : bool { no, yes };

// Opens a path; O_CLOEXEC is always added.
[[nodiscard]] PosixResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0);
// Opens a name relative to a folder descriptor; O_CLOEXEC is always added.
[[nodiscard]] PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode = 0);
// O_PATH | O_DIRECTORY: a search-only folder descriptor (O_NOFOLLOW added when follow is
// no, and a link there then fails with ELOOP, a file with ENOTDIR).
[[nodiscard]] PosixResult<UniqueFd> openSearchOnly(BorrowedFd folder, const std::string& name, Follow follow);
[[nodiscard]] PosixResult<UniqueFd> openSearchOnly(const std::string& path);

[[nodiscard]] PosixResult<Status> statAt(BorrowedFd folder, const std::string& name, Follow follow);
[[nodiscard]] PosixResult<Status> statFd(BorrowedFd fd);
[[nodiscard]] PosixResult<Status> statPath(const std::string& path, Follow follow);

// An entry's name as the file system stores it, with its device and inode from the same
// status call (a link not followed). The file systems here are case-sensitive, so the
// stored name is the name asked for; absent when no entry has it.
struct StoredName {
  std::string name;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
};
[[nodiscard]] std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name);

[[nodiscard]] PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode);
[[nodiscard]] PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group);
[[nodiscard]] PosixResult<void> changeMode(BorrowedFd fd, mode_t mode);
// fchown/fchmod through an O_PATH descriptor, which the plain calls refuse.
[[nodiscard]] PosixResult<void> changeOwnerOfPathFd(BorrowedFd fd, uid_t owner, gid_t group);
[[nodiscard]] PosixResult<void> changeModeOfPathFd(BorrowedFd fd, mode_t mode);

// renameat2 with RENAME_NOREPLACE: fails with EEXIST rather than replace anything.
// Where the file system refuses the flag the error is returned; there is no fallback.
[[nodiscard]] PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName,
                                                BorrowedFd toFolder, const std::string& toName);
// Plain renameat: replaces the target. Only for files the helper itself writes whole.
[[nodiscard]] PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName,
                                                BorrowedFd toFolder, const std::string& toName);
[[nodiscard]] PosixResult<void> unlinkAt(BorrowedFd folder, const std::string& name, int flags = 0);

// ftruncate: cuts (or extends) an open file to length bytes.
[[nodiscard]] PosixResult<void> truncate(BorrowedFd fd, std::int64_t length);
// The effective user id of this process.
[[nodiscard]] std::uint32_t effectiveUser();

// One read call, and write calls until every byte is written.
[[nodiscard]] PosixResult<std::size_t> readOnce(BorrowedFd fd, std::span<std::byte> buffer);
[[nodiscard]] PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes);

[[nodiscard]] PosixResult<std::string> realPath(const std::string& path);
[[nodiscard]] PosixResult<std::string> readLink(const std::string& path);

// Where an open descriptor is now (readlink of /proc/self/fd/N), as raw bytes.
[[nodiscard]] std::optional<std::string> currentPath(BorrowedFd fd);
// The executable of a process (readlink of /proc/PID/exe), as raw bytes.
[[nodiscard]] std::optional<std::string> executablePath(pid_t process);

// The mount point holding an item: the /proc/self/mountinfo entry on the item's
// device whose path is the longest prefix of the item's resolved path.
[[nodiscard]] std::optional<std::string> mountPoint(const std::string& path);
// The file system UUID of the device a mount point's file system lives on, as
// /dev/disk/by-uuid names it; absent for virtual file systems.
[[nodiscard]] std::optional<std::string> volumeUuid(const std::string& mountPoint);

// The flushes: full is fsync, barrier is fdatasync.
[[nodiscard]] bool fullSync(BorrowedFd fd);
[[nodiscard]] bool barrierSync(BorrowedFd fd);

// The names in an open folder, "." and ".." left out, with d_type where known.
struct FolderEntry {
  std::string name;
  unsigned char type = 0;  // DT_* value, DT_UNKNOWN where the file system gives none
};
enum class ListOutcome { complete, tooMany, failed };
struct FolderListing {
  ListOutcome outcome = ListOutcome::failed;
  std::vector<FolderEntry> entries;  // empty unless complete
  PosixError error{0};
};
// Lists the folder a name names (not following a final link), stopping once more than
// limit entries are seen.
[[nodiscard]] FolderListing listFolder(BorrowedFd folder, const std::string& name, std::size_t limit);

}  // namespace vantle::platform::Posix
