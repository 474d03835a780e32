#include "platform/posix/Posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/posix/MountInfo.h"

namespace vantle::platform::Posix {
namespace {

FileStatus fromStatx(const struct statx& s) {
  FileStatus status;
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

PosixResult<FileStatus> statxAt(int folder, const char* name, int flags) {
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

PosixResult<std::string> readLinkRaw(const std::string& path) {
  // Links under /proc report size 0 for lstat, so grow the buffer until it fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return lastError();
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= 65536) return std::unexpected(PosixError(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
}

std::string descriptorPath(BorrowedFd fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

// An absolute text without its empty and "." components; none for a relative text, one with
// a ".." component, or one the system would cut short at a zero byte.
std::optional<std::string> plainText(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string plain;
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::string_view component = path.substr(0, path.find('/'));
    path.remove_prefix(component.size());
    if (component == "..") return std::nullopt;
    if (component.empty() || component == ".") continue;
    plain += '/';
    plain += component;
  }
  if (plain.empty()) plain = "/";
  return plain;
}

// Opens a folder with O_DIRECTORY | O_NOFOLLOW added. The kernel reports a link there as
// ENOTDIR; say what stopped it.
PosixResult<UniqueFd> openFolderNoFollow(BorrowedFd folder, const std::string& name, int flags) {
  auto fd = openAt(folder, name, flags | O_DIRECTORY | O_NOFOLLOW);
  if (!fd && fd.error().code() == ENOTDIR) {
    auto status = statAt(folder, name, Follow::no);
    if (status && S_ISLNK(status->mode)) return std::unexpected(PosixError(ELOOP));
  }
  return fd;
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
  if (follow == Follow::yes) return openAt(folder, name, O_PATH | O_DIRECTORY);
  return openFolderNoFollow(folder, name, O_PATH);
}

PosixResult<UniqueFd> openSearchOnly(const std::string& path) { return open(path, O_PATH | O_DIRECTORY); }

PosixResult<FileStatus> statAt(BorrowedFd folder, const std::string& name, Follow follow) {
  return statxAt(folder.get(), name.c_str(), follow == Follow::no ? AT_SYMLINK_NOFOLLOW : 0);
}

PosixResult<FileStatus> statFd(BorrowedFd fd) { return statxAt(fd.get(), "", AT_EMPTY_PATH); }

PosixResult<FileStatus> statPath(const std::string& path, Follow follow) {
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
  return check(::fchownat(fd.get(), "", owner, group, AT_EMPTY_PATH));
}

PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) {
  if (::fchmod(fd.get(), mode) == 0) return {};
  if (errno != EBADF) return lastError();
  // A search-only descriptor refuses fchmod, and fchmodat has no AT_EMPTY_PATH before
  // Linux 6.6; the descriptor's /proc entry names exactly the object it holds, whatever
  // has been renamed since.
  return check(::chmod(descriptorPath(fd).c_str(), mode));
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

PosixResult<WholeFile> readWhole(BorrowedFd fd, std::size_t limit, std::vector<std::uint8_t> memory) {
  auto status = statFd(fd);
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->mode)) return std::unexpected(PosixError(EINVAL));
  const std::size_t bound = limit == SIZE_MAX ? limit : limit + 1;  // one byte past tells a larger file
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(status->size, 0));
  if (size > limit) return std::unexpected(PosixError(EFBIG));

  // What memory held stays in place until read over: only growth beyond it is cleared.
  WholeFile file{std::move(memory), *status};
  // Memory is a resource like any other here: running out is an error value, not a throw.
  const auto grow = [&file](std::size_t size) {
    try {
      file.bytes.resize(size);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!grow(std::min(bound, std::max<std::size_t>(size + 1, 4096)))) return std::unexpected(PosixError(ENOMEM));
  std::size_t filled = 0;
  for (;;) {
    if (filled == file.bytes.size()) {
      if (filled >= bound) break;
      if (!grow(std::min(bound, file.bytes.size() * 2))) return std::unexpected(PosixError(ENOMEM));
    }
    const ssize_t n = ::pread(fd.get(), file.bytes.data() + filled, file.bytes.size() - filled,
                              static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return std::unexpected(PosixError(EFBIG));
  file.bytes.resize(filled);
  return file;
}

PosixResult<WholeFile> readWholeAt(BorrowedFd folder, const std::string& name, std::size_t limit, Follow follow,
                                   std::vector<std::uint8_t> memory) {
  auto fd = openAt(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow == Follow::no ? O_NOFOLLOW : 0));
  if (!fd) return std::unexpected(fd.error());
  return readWhole(fd->borrow(), limit, std::move(memory));
}

PosixResult<std::string> realPath(const std::string& path) {
  // The kernel walks the text once, with the same rights, refusing any link on the way or at
  // the end. Where it reaches something, the text without its empty and "." components names
  // it: the C library's walk, readlink by readlink along the same names, would find no link
  // and give the same answer. Anything else (a link, "..", a relative text, any failure, a
  // kernel without openat2) is the C library's to answer, its error included: a walk through
  // links may form names longer than it takes, which the kernel's walk never notices.
  if (auto plain = plainText(path)) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      const UniqueFd reached(static_cast<int>(fd));
      return std::move(*plain);
    }
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return lastError();
  return std::string(resolved.get());
}

PosixResult<std::string> currentPath(BorrowedFd fd) { return readLinkRaw(descriptorPath(fd)); }

std::optional<std::string> executablePath(pid_t process) {
  if (process <= 0) return std::nullopt;
  const std::string exe = "/proc/" + std::to_string(process) + "/exe";
  auto path = readLinkRaw(exe);
  if (!path || path->empty()) return std::nullopt;
  // The kernel marks an image whose file is gone; a file may also really end in the
  // same words, so the mark is dropped only when the image has no name left.
  constexpr std::string_view mark = " (deleted)";
  if (path->ends_with(mark)) {
    auto image = statPath(exe, Follow::yes);
    if (image && image->links == 0) path->resize(path->size() - mark.size());
  }
  return *path;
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

std::optional<std::string> volumeUuid(BorrowedFd fd) {
  auto status = statFd(fd);
  if (!status) return std::nullopt;
  const auto device = static_cast<dev_t>(status->device);

  auto folder = open("/dev/disk/by-uuid", O_PATH | O_DIRECTORY);
  if (!folder) return std::nullopt;
  auto listing = listFolder(folder->borrow(), ".", 4096);
  if (!listing || listing->outcome != ListOutcome::complete) return std::nullopt;
  for (const FolderEntry& entry : listing->entries) {
    // A block device's own number is st_rdev, which the status record leaves out.
    struct stat s {};
    if (::fstatat(folder->get(), entry.name.c_str(), &s, 0) == 0 && S_ISBLK(s.st_mode) && s.st_rdev == device) {
      return entry.name;
    }
  }
  return std::nullopt;
}

PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) {
  return check(::ftruncate(fd.get(), static_cast<off_t>(length)));
}

PosixResult<void> lockExclusive(BorrowedFd fd) {
  int result;
  do {
    result = ::flock(fd.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return check(result);
}

std::uint32_t effectiveUser() { return ::geteuid(); }

namespace {

// The calling thread's supplementary groups: one call where they are few, as they mostly are.
PosixResult<std::vector<std::uint32_t>> threadGroups() {
  std::array<gid_t, 32> few{};
  const int held = ::getgroups(static_cast<int>(few.size()), few.data());
  if (held >= 0) return std::vector<std::uint32_t>(few.begin(), few.begin() + held);
  if (errno != EINVAL) return lastError();
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return lastError();
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int read = ::getgroups(count, groups.data());
  if (read < 0) return lastError();
  return std::vector<std::uint32_t>(groups.begin(), groups.begin() + read);
}

PosixResult<void> setThreadGroups(const std::vector<std::uint32_t>& groups) {
  const std::vector<gid_t> ids(groups.begin(), groups.end());
  return check(static_cast<int>(::syscall(SYS_setgroups, ids.size(), ids.data())));
}

// setfsuid and setfsgid report no failure: ask again.
bool holdsIds(const FileCredentials& credentials) {
  return static_cast<std::uint32_t>(::setfsgid(static_cast<gid_t>(-1))) == credentials.group &&
         static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1))) == credentials.user;
}

}  // namespace

PosixResult<FileCredentials> threadFileCredentials() {
  FileCredentials credentials;
  // An id that is no id changes nothing and gives the current one back.
  credentials.user = static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1)));
  credentials.group = static_cast<std::uint32_t>(::setfsgid(static_cast<gid_t>(-1)));
  auto groups = threadGroups();
  if (!groups) return std::unexpected(groups.error());
  credentials.groups = std::move(*groups);
  return credentials;
}

PosixResult<void> setThreadFileCredentials(const FileCredentials& credentials) {
  if (auto set = setThreadGroups(credentials.groups); !set) return set;
  ::setfsgid(static_cast<gid_t>(credentials.group));
  ::setfsuid(static_cast<uid_t>(credentials.user));
  if (!holdsIds(credentials)) return std::unexpected(PosixError(EPERM));
  return {};
}

PosixResult<FileCredentials> exchangeThreadFileCredentials(const FileCredentials& account) {
  auto groups = threadGroups();
  if (!groups) return std::unexpected(groups.error());
  if (auto set = setThreadGroups(account.groups); !set) return std::unexpected(set.error());
  FileCredentials own;
  own.groups = std::move(*groups);
  // Each set call answers with the id it replaces, taken or not.
  own.group = static_cast<std::uint32_t>(::setfsgid(static_cast<gid_t>(account.group)));
  own.user = static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(account.user)));
  if (!holdsIds(account)) {
    restoreThreadFileCredentials(own);
    return std::unexpected(PosixError(EPERM));
  }
  return own;
}

void restoreThreadFileCredentials(const FileCredentials& own) {
  (void)setThreadGroups(own.groups);
  ::setfsgid(static_cast<gid_t>(own.group));
  ::setfsuid(static_cast<uid_t>(own.user));
}

std::string randomUuid() {
  uuid_t uuid;
  // The kernel's random bytes, which the library reads first too, without the process ids
  // it mixes in on every call for a fallback: five more calls per name.
  if (::getrandom(uuid, sizeof uuid, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof uuid)) {
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  } else {
    ::uuid_generate_random(uuid);
  }
  char text[37];
  ::uuid_unparse_upper(uuid, text);
  return text;
}

PosixResult<void> flushFile(BorrowedFd fd, FlushForm form) {
  return check(form == FlushForm::data ? ::fdatasync(fd.get()) : ::fsync(fd.get()));
}

PosixResult<void> flushFolder(BorrowedFd folder) {
  // A search-only descriptor cannot be synced; open the same folder for reading.
  auto readable = openAt(folder, ".", O_RDONLY | O_DIRECTORY);
  if (!readable) return std::unexpected(readable.error());
  return check(::fsync(readable->get()));
}

PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name, std::size_t limit) {
  auto fd = openFolderNoFollow(folder, name, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  // The kernel's own records, read straight into one buffer: a directory stream would first
  // check the descriptor and set its flags again, three more calls per folder.
  constexpr std::size_t bufferSize = 32768;
  const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  FolderListing listing;
  for (;;) {
    const ssize_t read = ::getdents64(fd->get(), buffer.get(), bufferSize);
    if (read < 0) return lastError();
    if (read == 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(read);) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      if (listing.entries.size() == limit) return FolderListing{ListOutcome::tooMany, {}};
      listing.entries.push_back({std::string(entryName), entry->d_type});
    }
  }
  return listing;
}

PosixResult<std::uint64_t> raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return lastError();
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return lastError();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void returnFreeMemory() { ::malloc_trim(0); }

void giveLargeBuffersBackAtOnce() { (void)::mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

}  // namespace vantle::platform::Posix
