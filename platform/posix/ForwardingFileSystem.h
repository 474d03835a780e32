/*
 * Passes each file-system call, with its arguments unchanged, to a target it shares ownership of,
 * and hands the result back as it came. A derived class replaces single methods and reaches the
 * real call through target(). Such an override sees only calls made through this object: what the
 * target calls on itself inside one of its own methods does not come back here.
 */
#pragma once

// A file system that hands every call to another one. Test doubles derive from it and
// override the one call they make fail or count, so the rest stays the real thing.

#include <memory>
#include <utility>

#include "platform/posix/FileSystem.h"

namespace vantle::platform {

// A pure virtual method added to FileSystem leaves this class abstract, and its derived classes
// with it, until it is forwarded here too.
class ForwardingFileSystem : public FileSystem {
 public:
  // The target must not be null: each method dereferences it without a check.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}

  PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode) override {
    return target_->openAt(folder, name, flags, mode);
  }
  PosixResult<UniqueFd> openFolderAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return target_->openFolderAt(folder, name, follow);
  }
  PosixResult<FileStatus> statusAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return target_->statusAt(folder, name, follow);
  }
  PosixResult<FileStatus> status(BorrowedFd fd) override { return target_->status(fd); }
  std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name) override {
    return target_->storedName(folder, name);
  }
  PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode) override {
    return target_->makeFolderAt(folder, name, mode);
  }
  PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group) override {
    return target_->changeOwner(fd, owner, group);
  }
  PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) override { return target_->changeMode(fd, mode); }
  // Both folders have one type and both names another, so swapped arguments would still compile;
  // the order is source first, then target, here and in renameReplacing().
  PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return target_->renameExclusive(fromFolder, fromName, toFolder, toName);
  }
  PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return target_->renameReplacing(fromFolder, fromName, toFolder, toName);
  }
  PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes) override {
    return target_->writeAll(fd, bytes);
  }
  PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) override { return target_->truncate(fd, length); }
  PosixResult<void> flushFile(BorrowedFd fd, FlushForm form) override { return target_->flushFile(fd, form); }
  PosixResult<void> flushFolder(BorrowedFd folder) override { return target_->flushFolder(folder); }
  PosixResult<WholeFile> readWhole(BorrowedFd folder, const std::string& name, std::size_t limit, Follow follow,
                                   std::vector<std::uint8_t> memory = {}) override {
    // Moved on, so that the caller's buffer reaches the target with its allocation; passing it as
    // an lvalue would copy the bytes.
    return target_->readWhole(folder, name, limit, follow, std::move(memory));
  }
  PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name, std::size_t limit) override {
    return target_->listFolder(folder, name, limit);
  }
  PosixResult<std::string> realPath(const std::string& path) override { return target_->realPath(path); }
  PosixResult<std::string> currentPath(BorrowedFd fd) override { return target_->currentPath(fd); }
  std::optional<std::string> mountPoint(const std::string& path) override { return target_->mountPoint(path); }
  std::optional<std::string> volumeIdentifier(BorrowedFd fd) override { return target_->volumeIdentifier(fd); }

 protected:
  // For an override that counts a call and then makes it: calling the method of the same name on
  // itself would recurse without end.
  [[nodiscard]] FileSystem& target() { return *target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

}  // namespace vantle::platform
