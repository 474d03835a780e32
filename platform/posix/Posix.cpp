#include "platform/posix/Posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/posix/MountInfo.h"

namespace vantle::platform::Posix {
namespace {

Status fromStatx(const struct statx& s) {
  Status status;
  status.device = static_cast<std::int64_t>(makedev(s.stx_dev_major, s.stx_dev_minor));
  status.inode = s.stx_ino;
  status.mode = s.stx_mode;
  status.owner = s.stx_uid;
  status.group = s.stx_gid;
  status.links = s.stx_nlink;
  status.size = static_cast<std::int64_t>(s.stx_size);
  if (s.stx_mask & STATX_BTIME) {
    status.birthSeconds = s.stx_btime.tv_sec;
    status.birthNanoseconds = s.stx_btime.tv_nsec;
  }
  status.modifiedSeconds = s.stx_mtime.tv_sec;
  status.immutable = (s.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (s.stx_attributes & STATX_ATTR_IMMUTABLE);
  status.appendOnly = (s.stx_attributes_mask & STATX_ATTR_APPEND) && (s.stx_attributes & STATX_ATTR_APPEND);
  return status;
}

PosixResult<Status> statxAt(int folder, const char* name, int flags) {
  struct statx s {};
  if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &s) != 0) {
    return lastError();
  }
  return fromStatx(s);
}

PosixResult<void> check(int result) {
  if (result != 0) return lastError();
  return {};
}

std::optional<std::string> readLinkRaw(const std::string& path) {
  // Links under /proc report size 0 for lstat, so grow the buffer until it fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

PosixResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  return UniqueFd(fd);
}

PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode) {
  const int fd = ::openat(folder.get(), name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  return UniqueFd(fd);
}

PosixResult<UniqueFd> openSearchOnly(BorrowedFd folder, const std::string& name, Follow follow) {
  auto fd = openAt(folder, name, O_PATH | O_DIRECTORY | (follow == Follow::no ? O_NOFOLLOW : 0));
  // With O_DIRECTORY the kernel reports a link as ENOTDIR; say what stopped the walk.
  if (!fd && fd.error().code() == ENOTDIR && follow == Follow::no) {
    auto status = statAt(folder, name, Follow::no);
    if (status && S_ISLNK(status->mode)) return std::unexpected(PosixError(ELOOP));
  }
  return fd;
}

PosixResult<UniqueFd> openSearchOnly(const std::string& path) { return open(path, O_PATH | O_DIRECTORY); }

PosixResult<Status> statAt(BorrowedFd folder, const std::string& name, Follow follow) {
  return statxAt(folder.get(), name.c_str(), follow == Follow::no ? AT_SYMLINK_NOFOLLOW : 0);
}

PosixResult<Status> statFd(BorrowedFd fd) { return statxAt(fd.get(), "", AT_EMPTY_PATH); }

PosixResult<Status> statPath(const std::string& path, Follow follow) {
  return statxAt(AT_FDCWD, path.c_str(), follow == Follow::no ? AT_SYMLINK_NOFOLLOW : 0);
}

std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name) {
  auto status = statAt(folder, name, Follow::no);
  if (!status) return std::nullopt;
  return StoredName{name, status->device, status->inode};
}

PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode) {
  return check(::mkdirat(folder.get(), name.c_str(), mode));
}

PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group) {
  return check(::fchown(fd.get(), owner, group));
}

PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) { return check(::fchmod(fd.get(), mode)); }

PosixResult<void> changeOwnerOfPathFd(BorrowedFd fd, uid_t owner, gid_t group) {
  return check(::fchownat(fd.get(), "", owner, group, AT_EMPTY_PATH));
}

PosixResult<void> changeModeOfPathFd(BorrowedFd fd, mode_t mode) {
  // fchmodat has no AT_EMPTY_PATH before Linux 6.6; the descriptor's /proc entry names
  // exactly the object it holds, whatever has been renamed since.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  return check(::chmod(self.c_str(), mode));
}

PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                  const std::string& toName) {
  return check(
      ::renameat2(fromFolder.get(), fromName.c_str(), toFolder.get(), toName.c_str(), RENAME_NOREPLACE));
}

PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                  const std::string& toName) {
  return check(::renameat(fromFolder.get(), fromName.c_str(), toFolder.get(), toName.c_str()));
}

PosixResult<void> unlinkAt(BorrowedFd folder, const std::string& name, int flags) {
  return check(::unlinkat(folder.get(), name.c_str(), flags));
}

PosixResult<std::size_t> readOnce(BorrowedFd fd, std::span<std::byte> buffer) {
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return lastError();
  return static_cast<std::size_t>(n);
}

PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) return std::unexpected(PosixError(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

PosixResult<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return lastError();
  return std::string(resolved.get());
}

PosixResult<std::string> readLink(const std::string& path) {
  auto target = readLinkRaw(path);
  if (!target) return lastError();
  return *target;
}

std::optional<std::string> currentPath(BorrowedFd fd) {
  return readLinkRaw("/proc/self/fd/" + std::to_string(fd.get()));
}

std::optional<std::string> executablePath(pid_t process) {
  if (process <= 0) return std::nullopt;
  return readLinkRaw("/proc/" + std::to_string(process) + "/exe");
}

std::optional<std::string> mountPoint(const std::string& path) {
  auto status = statPath(path, Follow::yes);
  auto resolved = realPath(path);
  auto mounts = MountInfo::read();
  if (!status || !resolved || !mounts) return std::nullopt;

  const auto device = static_cast<dev_t>(status->device);
  const Mount* best = nullptr;
  for (const Mount& mount : *mounts) {
    if (mount.major != major(device) || mount.minor != minor(device)) continue;
    const std::string& point = mount.mountPoint;
    const bool prefix = point == "/" || *resolved == point ||
                        (resolved->starts_with(point) && (*resolved)[point.size()] == '/');
    // Later entries stack over earlier ones at the same point.
    if (prefix && (!best || point.size() >= best->mountPoint.size())) best = &mount;
  }
  if (!best) return std::nullopt;
  return best->mountPoint;
}

std::optional<std::string> volumeUuid(const std::string& mountPoint) {
  auto status = statPath(mountPoint, Follow::yes);
  if (!status) return std::nullopt;
  const auto device = static_cast<dev_t>(status->device);

  auto folder = open("/dev/disk/by-uuid", O_RDONLY | O_DIRECTORY);
  if (!folder) return std::nullopt;
  auto listing = listFolder(folder->borrow(), ".", 4096);
  if (listing.outcome != ListOutcome::complete) return std::nullopt;
  for (const FolderEntry& entry : listing.entries) {
    auto target = statAt(folder->borrow(), entry.name, Follow::yes);
    if (!target || !S_ISBLK(target->mode)) continue;
    // A block device's own number sits where st_rdev would be; statx gives it as rdev.
    struct stat s {};
    if (::fstatat(folder->get(), entry.name.c_str(), &s, 0) == 0 && s.st_rdev == device) return entry.name;
  }
  return std::nullopt;
}

PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) {
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) return lastError();
  return {};
}

std::uint32_t effectiveUser() { return ::geteuid(); }

bool fullSync(BorrowedFd fd) { return ::fsync(fd.get()) == 0; }

bool barrierSync(BorrowedFd fd) { return ::fdatasync(fd.get()) == 0; }

FolderListing listFolder(BorrowedFd folder, const std::string& name, std::size_t limit) {
  FolderListing listing;
  auto fd = openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) {
    listing.error = fd.error();
    return listing;
  }
  DIR* raw = ::fdopendir(fd->get());
  if (!raw) {
    listing.error = PosixError::fromErrno();
    return listing;
  }
  (void)fd->release();  // the stream owns it now
  const auto closeStream = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(closeStream)> stream(raw, closeStream);

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (!entry) {
      if (errno != 0) {
        listing.error = PosixError::fromErrno();
        listing.entries.clear();
        return listing;
      }
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (listing.entries.size() == limit) {
      listing.outcome = ListOutcome::tooMany;
      listing.entries.clear();
      return listing;
    }
    listing.entries.push_back({std::string(entryName), entry->d_type});
  }
  listing.outcome = ListOutcome::complete;
  return listing;
}

}  // namespace vantle::platform::Posix
