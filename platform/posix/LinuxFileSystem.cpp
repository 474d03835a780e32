/*
 * Implements the file-system interface by handing each call to a function of Posix, and gives the
 * process one shared instance. The class holds no state, so threads can use that instance at once
 * without a lock. Descriptors, errors and absent values come back just as the Posix function
 * returned them.
 */
#include "platform/posix/FileSystem.h"
#include "platform/posix/Posix.h"

namespace vantle::platform {
namespace {

// Each call is the system call of the same name; see Posix.h.
class LinuxFileSystem final : public FileSystem {
 public:
  PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode) override {
    return Posix::openAt(folder, name, flags, mode);
  }
  // The interface's folder descriptor is a search-only one: it serves as the base of further
  // calls, while reading the entries goes through listFolder() by name.
  PosixResult<UniqueFd> openFolderAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return Posix::openSearchOnly(folder, name, follow);
  }
  PosixResult<FileStatus> statusAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return Posix::statAt(folder, name, follow);
  }
  PosixResult<FileStatus> status(BorrowedFd fd) override { return Posix::statFd(fd); }
  std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name) override {
    return Posix::storedName(folder, name);
  }
  PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode) override {
    return Posix::makeFolderAt(folder, name, mode);
  }
  PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group) override {
    return Posix::changeOwner(fd, owner, group);
  }
  PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) override { return Posix::changeMode(fd, mode); }
  PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return Posix::renameExclusive(fromFolder, fromName, toFolder, toName);
  }
  // To replace a file so that a crash leaves the old or the new one whole, write the new file,
  // flush it with flushFile(), rename it, then flush the folder.
  PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return Posix::renameReplacing(fromFolder, fromName, toFolder, toName);
  }
  PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes) override {
    return Posix::writeAll(fd, bytes);
  }
  PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) override { return Posix::truncate(fd, length); }
  PosixResult<void> flushFile(BorrowedFd fd, FlushForm form) override { return Posix::flushFile(fd, form); }
  // Separate from flushFile() because flushing a file does not by itself make its name in the
  // folder durable.
  PosixResult<void> flushFolder(BorrowedFd folder) override { return Posix::flushFolder(folder); }
  PosixResult<WholeFile> readWhole(BorrowedFd folder, const std::string& name, std::size_t limit, Follow follow,
                                   std::vector<std::uint8_t> memory = {}) override {
    // The buffer is moved, not copied, so its capacity can be used again for the bytes read.
    return Posix::readWholeAt(folder, name, limit, follow, std::move(memory));
  }
  PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name, std::size_t limit) override {
    return Posix::listFolder(folder, name, limit);
  }
  PosixResult<std::string> realPath(const std::string& path) override { return Posix::realPath(path); }
  PosixResult<std::string> currentPath(BorrowedFd fd) override { return Posix::currentPath(fd); }
  std::optional<std::string> mountPoint(const std::string& path) override { return Posix::mountPoint(path); }
  std::optional<std::string> volumeIdentifier(BorrowedFd fd) override { return Posix::volumeUuid(fd); }
};

}  // namespace

// The static is built at the first call, and the language makes that happen once even if several
// threads arrive together. The reference stays valid until the process's statics are destroyed;
// copying the pointer shares ownership.
const std::shared_ptr<FileSystem>& linuxFileSystem() {
  static const std::shared_ptr<FileSystem> instance = std::make_shared<LinuxFileSystem>();
  return instance;
}

}  // namespace vantle::platform
