#pragma once

// The real file system with faults on demand: every call is forwarded, counted, and
// failed with a chosen error while a test asks for it, or only the nth call of a kind.
// Switches stand in for what the crash tests need: flushes answered at once (a killed
// process leaves the page cache as it was, so they change nothing there), writes that
// trickle out, a volume of the test's choosing, and a rule that sees every exclusive
// rename before it happens (to fail it, or to change the tree just before it).
// Thread-safe, so a test can arm a fault while the code under test runs on other threads.

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/ForwardingFileSystem.h"

namespace vantle::testing {

class FaultyFileSystem : public platform::ForwardingFileSystem {
 public:
  enum class Call {
    openAt,
    openFolderAt,
    statusAt,
    status,
    makeFolderAt,
    changeOwner,
    changeMode,
    renameExclusive,
    renameReplacing,
    writeAll,
    truncate,
    flushData,
    flushFull,
    flushFolder,
    readWhole,
    listFolder,
    realPath,
    currentPath,
    storedName,
    mountPoint,
    volumeIdentifier,
    count_,
  };
  // Sees each exclusive rename before it is made, with both names and the inode of the
  // folder the entry would go to; an error fails the rename, none lets it go ahead.
  using RenameRule = std::function<std::optional<int>(const std::string& from, const std::string& to,
                                                      std::uint64_t toFolder)>;

  // Flushes answered at once, without reaching the drive.
  std::atomic<bool> skipFlushes = false;
  // Writes that go out a kilobyte at a time with a pause between: a slow disk, on which a
  // file grows a piece at a time, widening the moment a crash can hit.
  std::atomic<bool> slowWrites = false;

  FaultyFileSystem() : ForwardingFileSystem(platform::linuxFileSystem()) {}

  // Every later call of that kind fails with the error, for any name or only for this one.
  void fail(Call call, int error = EIO, std::optional<std::string> onlyName = std::nullopt) {
    const std::lock_guard lock(mutex_);
    faults_[index(call)] = Fault{error, std::move(onlyName)};
  }
  // Only the nth call of that kind from now on (1: the next one) fails, once; several
  // such faults of one kind each count from when they were asked for.
  void failNth(Call call, int nth, int error = EIO) {
    const std::lock_guard lock(mutex_);
    countdowns_[index(call)].push_back(Countdown{nth, error});
  }
  void heal(Call call) {
    const std::lock_guard lock(mutex_);
    faults_[index(call)].reset();
    countdowns_[index(call)].clear();
  }
  void healAll() {
    const std::lock_guard lock(mutex_);
    for (auto& fault : faults_) fault.reset();
    for (auto& countdown : countdowns_) countdown.clear();
  }
  [[nodiscard]] int calls(Call call) const { return counts_[index(call)]; }
  void resetCounts() {
    for (auto& count : counts_) count = 0;
  }
  // What volumeIdentifier answers, in place of the machine's own volumes (none included).
  void setVolume(std::optional<std::string> volume) {
    const std::lock_guard lock(mutex_);
    volume_ = std::move(volume);
  }
  void setRenameRule(RenameRule rule) {
    const std::lock_guard lock(mutex_);
    renameRule_ = std::move(rule);
  }

  platform::PosixResult<platform::UniqueFd> openAt(platform::BorrowedFd folder, const std::string& name, int flags,
                                                   mode_t mode) override {
    if (auto error = take(Call::openAt, name)) return std::unexpected(*error);
    return ForwardingFileSystem::openAt(folder, name, flags, mode);
  }
  platform::PosixResult<platform::UniqueFd> openFolderAt(platform::BorrowedFd folder, const std::string& name,
                                                         platform::Follow follow) override {
    if (auto error = take(Call::openFolderAt, name)) return std::unexpected(*error);
    return ForwardingFileSystem::openFolderAt(folder, name, follow);
  }
  platform::PosixResult<platform::FileStatus> statusAt(platform::BorrowedFd folder, const std::string& name,
                                                       platform::Follow follow) override {
    if (auto error = take(Call::statusAt, name)) return std::unexpected(*error);
    return ForwardingFileSystem::statusAt(folder, name, follow);
  }
  platform::PosixResult<platform::FileStatus> status(platform::BorrowedFd fd) override {
    if (auto error = take(Call::status, {})) return std::unexpected(*error);
    return ForwardingFileSystem::status(fd);
  }
  platform::PosixResult<void> makeFolderAt(platform::BorrowedFd folder, const std::string& name,
                                           mode_t mode) override {
    if (auto error = take(Call::makeFolderAt, name)) return std::unexpected(*error);
    return ForwardingFileSystem::makeFolderAt(folder, name, mode);
  }
  platform::PosixResult<void> changeOwner(platform::BorrowedFd fd, uid_t owner, gid_t group) override {
    if (auto error = take(Call::changeOwner, {})) return std::unexpected(*error);
    return ForwardingFileSystem::changeOwner(fd, owner, group);
  }
  platform::PosixResult<void> changeMode(platform::BorrowedFd fd, mode_t mode) override {
    if (auto error = take(Call::changeMode, {})) return std::unexpected(*error);
    return ForwardingFileSystem::changeMode(fd, mode);
  }
  platform::PosixResult<void> renameExclusive(platform::BorrowedFd fromFolder, const std::string& fromName,
                                              platform::BorrowedFd toFolder, const std::string& toName) override {
    if (auto error = take(Call::renameExclusive, fromName)) return std::unexpected(*error);
    RenameRule rule;
    {
      const std::lock_guard lock(mutex_);
      rule = renameRule_;
    }
    if (rule) {
      const auto folder = ForwardingFileSystem::status(toFolder);
      if (auto error = rule(fromName, toName, folder ? folder->inode : 0)) {
        return std::unexpected(platform::PosixError(*error));
      }
    }
    return ForwardingFileSystem::renameExclusive(fromFolder, fromName, toFolder, toName);
  }
  platform::PosixResult<void> renameReplacing(platform::BorrowedFd fromFolder, const std::string& fromName,
                                              platform::BorrowedFd toFolder, const std::string& toName) override {
    if (auto error = take(Call::renameReplacing, fromName)) return std::unexpected(*error);
    return ForwardingFileSystem::renameReplacing(fromFolder, fromName, toFolder, toName);
  }
  platform::PosixResult<void> writeAll(platform::BorrowedFd fd, std::span<const std::byte> bytes) override {
    if (auto error = take(Call::writeAll, {})) {
      // A full disk after part of the bytes went out.
      (void)ForwardingFileSystem::writeAll(fd, bytes.first(bytes.size() / 2));
      return std::unexpected(*error);
    }
    if (!slowWrites) return ForwardingFileSystem::writeAll(fd, bytes);
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
      auto written =
          ForwardingFileSystem::writeAll(fd, bytes.subspan(at, std::min<std::size_t>(1024, bytes.size() - at)));
      if (!written) return written;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return {};
  }
  platform::PosixResult<void> truncate(platform::BorrowedFd fd, std::int64_t length) override {
    if (auto error = take(Call::truncate, {})) return std::unexpected(*error);
    return ForwardingFileSystem::truncate(fd, length);
  }
  platform::PosixResult<void> flushFile(platform::BorrowedFd fd, platform::FlushForm form) override {
    const Call call = form == platform::FlushForm::data ? Call::flushData : Call::flushFull;
    if (auto error = take(call, {})) return std::unexpected(*error);
    if (skipFlushes) return {};
    return ForwardingFileSystem::flushFile(fd, form);
  }
  platform::PosixResult<void> flushFolder(platform::BorrowedFd folder) override {
    if (auto error = take(Call::flushFolder, {})) return std::unexpected(*error);
    if (skipFlushes) return {};
    return ForwardingFileSystem::flushFolder(folder);
  }
  platform::PosixResult<platform::WholeFile> readWhole(platform::BorrowedFd folder, const std::string& name,
                                                       std::size_t limit, platform::Follow follow,
                                                       std::vector<std::uint8_t> memory = {}) override {
    if (auto error = take(Call::readWhole, name)) return std::unexpected(*error);
    return ForwardingFileSystem::readWhole(folder, name, limit, follow, std::move(memory));
  }
  platform::PosixResult<platform::FolderListing> listFolder(platform::BorrowedFd folder, const std::string& name,
                                                            std::size_t limit) override {
    if (auto error = take(Call::listFolder, name)) return std::unexpected(*error);
    return ForwardingFileSystem::listFolder(folder, name, limit);
  }
  platform::PosixResult<std::string> realPath(const std::string& path) override {
    if (auto error = take(Call::realPath, path)) return std::unexpected(*error);
    return ForwardingFileSystem::realPath(path);
  }
  platform::PosixResult<std::string> currentPath(platform::BorrowedFd fd) override {
    if (auto error = take(Call::currentPath, {})) return std::unexpected(*error);
    return ForwardingFileSystem::currentPath(fd);
  }
  std::optional<platform::StoredName> storedName(platform::BorrowedFd folder, const std::string& name) override {
    if (take(Call::storedName, name)) return std::nullopt;
    return ForwardingFileSystem::storedName(folder, name);
  }
  std::optional<std::string> mountPoint(const std::string& path) override {
    if (take(Call::mountPoint, path)) return std::nullopt;
    return ForwardingFileSystem::mountPoint(path);
  }
  std::optional<std::string> volumeIdentifier(platform::BorrowedFd fd) override {
    if (take(Call::volumeIdentifier, {})) return std::nullopt;
    {
      const std::lock_guard lock(mutex_);
      if (volume_) return *volume_;
    }
    return ForwardingFileSystem::volumeIdentifier(fd);
  }

 private:
  struct Fault {
    int error;
    std::optional<std::string> onlyName;
  };
  struct Countdown {
    int remaining;
    int error;
  };

  static constexpr std::size_t index(Call call) { return static_cast<std::size_t>(call); }

  // Counts the call and gives the error it is to fail with, if any.
  std::optional<platform::PosixError> take(Call call, const std::string& name) {
    ++counts_[index(call)];
    const std::lock_guard lock(mutex_);
    std::optional<platform::PosixError> counted;
    auto& countdowns = countdowns_[index(call)];
    for (auto& countdown : countdowns) {
      if (--countdown.remaining == 0) counted = platform::PosixError(countdown.error);
    }
    std::erase_if(countdowns, [](const Countdown& countdown) { return countdown.remaining <= 0; });
    if (counted) return counted;
    const auto& fault = faults_[index(call)];
    if (!fault || (fault->onlyName && *fault->onlyName != name)) return std::nullopt;
    return platform::PosixError(fault->error);
  }

  mutable std::mutex mutex_;
  std::array<std::optional<Fault>, static_cast<std::size_t>(Call::count_)> faults_{};
  std::array<std::vector<Countdown>, static_cast<std::size_t>(Call::count_)> countdowns_{};
  std::array<std::atomic<int>, static_cast<std::size_t>(Call::count_)> counts_{};
  std::optional<std::optional<std::string>> volume_;  // none: the machine's own
  RenameRule renameRule_;
};

}  // namespace vantle::testing
