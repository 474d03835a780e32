#pragma once

// The Linux system calls behind the platform's stand-ins. Every descriptor is opened
// close-on-exec; every failure is a PosixError value; nothing here logs. Privileged code
// reaches the file system through FileSystem, never through these calls directly.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/FileCredentials.h"
#include "platform/posix/FileStatus.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::Posix {

// Opens a path; O_CLOEXEC is always added.
[[nodiscard]] PosixResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0);
// Opens a name relative to a folder descriptor; O_CLOEXEC is always added.
[[nodiscard]] PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode = 0);
// O_PATH | O_DIRECTORY: a search-only folder descriptor. With follow no, a link there
// fails with ELOOP and anything else that is not a folder with ENOTDIR.
[[nodiscard]] PosixResult<UniqueFd> openSearchOnly(BorrowedFd folder, const std::string& name, Follow follow);
[[nodiscard]] PosixResult<UniqueFd> openSearchOnly(const std::string& path);

[[nodiscard]] PosixResult<FileStatus> statAt(BorrowedFd folder, const std::string& name, Follow follow);
[[nodiscard]] PosixResult<FileStatus> statFd(BorrowedFd fd);
[[nodiscard]] PosixResult<FileStatus> statPath(const std::string& path, Follow follow);

// The stored name of an entry. The file systems here are case-sensitive, so it is the
// name asked for; absent when no entry has it.
[[nodiscard]] std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name);

[[nodiscard]] PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode);
// Both take any descriptor, a search-only (O_PATH) one included.
[[nodiscard]] PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group);
[[nodiscard]] PosixResult<void> changeMode(BorrowedFd fd, mode_t mode);

// renameat2 with RENAME_NOREPLACE: fails with EEXIST rather than replace anything.
// Where the file system refuses the flag the error is returned; there is no fallback.
[[nodiscard]] PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName,
                                                BorrowedFd toFolder, const std::string& toName);
// Plain renameat: replaces the target. Only for files the helper itself writes whole.
[[nodiscard]] PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName,
                                                BorrowedFd toFolder, const std::string& toName);

// ftruncate: cuts (or extends) an open file to length bytes.
[[nodiscard]] PosixResult<void> truncate(BorrowedFd fd, std::int64_t length);
// flock(LOCK_EX), waiting for it (retried after EINTR): held until every descriptor of
// that open file is closed. Takes a descriptor opened for reading, not a search-only one.
[[nodiscard]] PosixResult<void> lockExclusive(BorrowedFd fd);
// The effective user id of this process.
[[nodiscard]] std::uint32_t effectiveUser();

// The calling thread's own file credentials (fsuid, fsgid, supplementary groups).
[[nodiscard]] PosixResult<FileCredentials> threadFileCredentials();
// Sets the calling thread's file credentials, and only that thread's: the groups through
// the raw system call, since the C library's setgroups changes every thread of the
// process. Going from root to another user drops the thread's file capabilities
// (CAP_DAC_OVERRIDE and its kind) until it goes back. EPERM when the kernel did not take
// them all; what was taken stays, so a caller restores what it read before.
[[nodiscard]] PosixResult<void> setThreadFileCredentials(const FileCredentials& credentials);
// Sets them as setThreadFileCredentials does and gives back the thread's own from before,
// read on the way in. EPERM when the kernel did not take them all; whatever part was taken
// is then given back, so the thread holds its own again.
[[nodiscard]] PosixResult<FileCredentials> exchangeThreadFileCredentials(const FileCredentials& account);
// Gives the thread its own credentials back after an exchange. Reports nothing: a thread
// that kept an account's credentials can do only less than its own.
void restoreThreadFileCredentials(const FileCredentials& own);

// One read call (retried after EINTR), and write calls until every byte is written.
[[nodiscard]] PosixResult<std::size_t> readOnce(BorrowedFd fd, std::span<std::byte> buffer);
[[nodiscard]] PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes);

// The one reader of whole small files. Reads an open regular file from its start to its
// end (files under /proc, which report size 0, included); the buffer grows with what is
// read, never past limit + 1 bytes, so a large limit costs nothing a small file does not
// need. EINVAL for anything but a regular file, EFBIG for more than limit bytes, ENOMEM
// when the memory cannot be had; it never throws. The bytes are read into memory, whose
// contents are dropped: a caller that reads the same large file again and again hands
// back memory it holds, so that no read needs new memory.
[[nodiscard]] PosixResult<WholeFile> readWhole(BorrowedFd fd, std::size_t limit, std::vector<std::uint8_t> memory = {});
// The same for a name in a folder, opened read-only, without blocking (a FIFO swapped in
// cannot hang the caller) and, with follow no, without following a final link.
[[nodiscard]] PosixResult<WholeFile> readWholeAt(BorrowedFd folder, const std::string& name, std::size_t limit,
                                                 Follow follow, std::vector<std::uint8_t> memory = {});

[[nodiscard]] PosixResult<std::string> realPath(const std::string& path);

// Where an open descriptor is now (readlink of /proc/self/fd/N), as raw bytes.
[[nodiscard]] PosixResult<std::string> currentPath(BorrowedFd fd);
// The executable of a process (readlink of /proc/PID/exe), as raw bytes. Once the file
// was removed or replaced, the path where it was, without the kernel's " (deleted)" mark.
[[nodiscard]] std::optional<std::string> executablePath(pid_t process);

// The mount point holding an item: the /proc/self/mountinfo entry on the item's
// device whose path is the longest prefix of the item's resolved path.
[[nodiscard]] std::optional<std::string> mountPoint(const std::string& path);
// The file system UUID of the device that holds an open item, as /dev/disk/by-uuid
// names it; absent for virtual file systems.
[[nodiscard]] std::optional<std::string> volumeUuid(BorrowedFd fd);

// A fresh random (version 4) UUID in its canonical upper-case text form, 36 characters.
[[nodiscard]] std::string randomUuid();

// fdatasync for FlushForm::data, fsync for FlushForm::full.
[[nodiscard]] PosixResult<void> flushFile(BorrowedFd fd, FlushForm form);
// fsync of a folder's entries; takes any folder descriptor, a search-only one included.
[[nodiscard]] PosixResult<void> flushFolder(BorrowedFd folder);

// Lists the folder a name names (not following a final link: ELOOP), stopping once more
// than limit entries are seen.
[[nodiscard]] PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name, std::size_t limit);

// Raises this process's soft limit on open descriptors to its hard limit; the limit now.
[[nodiscard]] PosixResult<std::uint64_t> raiseDescriptorLimit();

// Hands the heap's free pages back to the system (the allocator keeps them otherwise,
// in every thread's arena), so a burst of large buffers leaves no lasting footprint.
void returnFreeMemory();
// From now on, buffers of 64 KiB or more get memory of their own that goes back to the
// system when they are freed (the allocator would otherwise raise that bound after the
// first large buffer and keep such memory in its arenas). Once, at start.
void giveLargeBuffersBackAtOnce();

}  // namespace vantle::platform::Posix
