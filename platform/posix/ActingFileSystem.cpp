/*
 * Wraps a file system so that its calls run under a given account's credentials. The overrides
 * pass their work to acting, which takes the credentials on the calling thread, makes the call and
 * gives the thread's own back. An ActingScope takes them once for a run of calls and records the
 * file system in a thread-local pointer, which lets acting skip the exchange. Credentials and
 * pointer both belong to the thread, so a scope serves only calls on the thread that opened it,
 * and nested scopes must end in reverse order.
 */
#include "platform/posix/ActingFileSystem.h"

#include <utility>

#include "platform/posix/ForwardingFileSystem.h"
#include "platform/posix/Posix.h"

namespace vantle::platform {
namespace {

// The acting file system whose credentials this thread holds through an ActingScope.
thread_local const void* scopedActing = nullptr;

// Whether the thread, unable to change its credentials, holds the account's already.
bool holdsAlready(const FileCredentials& account) {
  // Credentials that cannot be read count as not held.
  const auto current = Posix::threadFileCredentials();
  return current && *current == account;
}

// Holds the account's credentials on this thread for its lifetime.
class Acting {
 public:
  explicit Acting(const FileCredentials& account) {
    // Whatever part could not be taken is given back by the exchange itself.
    if (auto own = Posix::exchangeThreadFileCredentials(account)) {
      own_ = std::move(*own);
      taken_ = true;
    } else {
      // A failed exchange is no obstacle when the thread runs as the account anyway; own_ then
      // stays empty and nothing is restored.
      taken_ = holdsAlready(account);
    }
  }
  ~Acting() {
    if (own_) Posix::restoreThreadFileCredentials(*own_);
  }
  // A copy would restore the thread's credentials a second time.
  Acting(const Acting&) = delete;
  Acting& operator=(const Acting&) = delete;

  [[nodiscard]] bool taken() const { return taken_; }

 private:
  // What the thread held before; empty when nothing was exchanged.
  std::optional<FileCredentials> own_;
  bool taken_ = false;
};

class ActingFileSystem final : public ForwardingFileSystem {
 public:
  ActingFileSystem(std::shared_ptr<FileSystem> target, FileCredentials credentials)
      : ForwardingFileSystem(std::move(target)), credentials_(std::move(credentials)) {}

  PosixResult<UniqueFd> openAt(BorrowedFd folder, const std::string& name, int flags, mode_t mode) override {
    return acting([&] { return ForwardingFileSystem::openAt(folder, name, flags, mode); });
  }
  PosixResult<UniqueFd> openFolderAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return acting([&] { return ForwardingFileSystem::openFolderAt(folder, name, follow); });
  }
  PosixResult<FileStatus> statusAt(BorrowedFd folder, const std::string& name, Follow follow) override {
    return acting([&] { return ForwardingFileSystem::statusAt(folder, name, follow); });
  }
  PosixResult<FileStatus> status(BorrowedFd fd) override {
    return acting([&] { return ForwardingFileSystem::status(fd); });
  }
  std::optional<StoredName> storedName(BorrowedFd folder, const std::string& name) override {
    return acting([&] { return ForwardingFileSystem::storedName(folder, name); });
  }
  PosixResult<void> makeFolderAt(BorrowedFd folder, const std::string& name, mode_t mode) override {
    return acting([&] { return ForwardingFileSystem::makeFolderAt(folder, name, mode); });
  }
  PosixResult<void> changeOwner(BorrowedFd fd, uid_t owner, gid_t group) override {
    return acting([&] { return ForwardingFileSystem::changeOwner(fd, owner, group); });
  }
  PosixResult<void> changeMode(BorrowedFd fd, mode_t mode) override {
    return acting([&] { return ForwardingFileSystem::changeMode(fd, mode); });
  }
  PosixResult<void> renameExclusive(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return acting([&] { return ForwardingFileSystem::renameExclusive(fromFolder, fromName, toFolder, toName); });
  }
  PosixResult<void> renameReplacing(BorrowedFd fromFolder, const std::string& fromName, BorrowedFd toFolder,
                                    const std::string& toName) override {
    return acting([&] { return ForwardingFileSystem::renameReplacing(fromFolder, fromName, toFolder, toName); });
  }
  PosixResult<void> writeAll(BorrowedFd fd, std::span<const std::byte> bytes) override {
    return acting([&] { return ForwardingFileSystem::writeAll(fd, bytes); });
  }
  PosixResult<void> truncate(BorrowedFd fd, std::int64_t length) override {
    return acting([&] { return ForwardingFileSystem::truncate(fd, length); });
  }
  PosixResult<void> flushFile(BorrowedFd fd, FlushForm form) override {
    return acting([&] { return ForwardingFileSystem::flushFile(fd, form); });
  }
  PosixResult<void> flushFolder(BorrowedFd folder) override {
    return acting([&] { return ForwardingFileSystem::flushFolder(folder); });
  }
  PosixResult<WholeFile> readWhole(BorrowedFd folder, const std::string& name, std::size_t limit, Follow follow,
                                   std::vector<std::uint8_t> memory = {}) override {
    // Moving the memory out of the captured parameter is sound because acting runs the call at
    // most once.
    return acting([&] { return ForwardingFileSystem::readWhole(folder, name, limit, follow, std::move(memory)); });
  }
  PosixResult<FolderListing> listFolder(BorrowedFd folder, const std::string& name, std::size_t limit) override {
    return acting([&] { return ForwardingFileSystem::listFolder(folder, name, limit); });
  }
  PosixResult<std::string> realPath(const std::string& path) override {
    return acting([&] { return ForwardingFileSystem::realPath(path); });
  }
  PosixResult<std::string> currentPath(BorrowedFd fd) override {
    return acting([&] { return ForwardingFileSystem::currentPath(fd); });
  }
  std::optional<std::string> mountPoint(const std::string& path) override {
    return acting([&] { return ForwardingFileSystem::mountPoint(path); });
  }
  std::optional<std::string> volumeIdentifier(BorrowedFd fd) override {
    return acting([&] { return ForwardingFileSystem::volumeIdentifier(fd); });
  }

  [[nodiscard]] const FileCredentials& credentials() const { return credentials_; }

 private:
  // Runs the call at most once, under the account's credentials, and returns its result. If they
  // cannot be had, the call is not made at all, so nothing happens under the wrong account.
  template <typename Call>
  auto acting(Call&& call) -> decltype(call()) {
    // A scope on this thread holds these credentials already.
    if (scopedActing == this) return call();
    // Destroyed only after the result is built, so the thread's credentials return once the call
    // is over, even if it throws. Inside a scope for another acting file system, it is that
    // scope's credentials that come back.
    const Acting as(credentials_);
    if (!as.taken()) {
      // The result type decides how failure is told: storedName, mountPoint and volumeIdentifier
      // return an optional and give nothing, while the other calls give EPERM.
      if constexpr (requires { decltype(call())(std::nullopt); }) {
        return std::nullopt;
      } else {
        return std::unexpected(PosixError(EPERM));
      }
    }
    return call();
  }

  const FileCredentials credentials_;
};

}  // namespace

std::shared_ptr<FileSystem> actingAs(std::shared_ptr<FileSystem> fileSystem, FileCredentials credentials) {
  return std::make_shared<ActingFileSystem>(std::move(fileSystem), std::move(credentials));
}

// Remembers the outer scope's file system, which the destructor puts back whether or not this
// scope took anything.
ActingScope::ActingScope(const FileSystem& fileSystem) : previous_(scopedActing) {
  const auto* acting = dynamic_cast<const ActingFileSystem*>(&fileSystem);
  // Nothing to take for a file system of another kind, or when a scope for this same one is
  // already open on the thread.
  if (acting == nullptr || scopedActing == acting) return;
  if (auto own = Posix::exchangeThreadFileCredentials(acting->credentials())) {
    own_ = std::move(*own);
  } else if (!holdsAlready(acting->credentials())) {
    // Each call then takes them itself.
    return;
  }
  // Set only once the credentials are held, since acting relies on this pointer alone to skip its
  // own exchange.
  scopedActing = acting;
}

ActingScope::~ActingScope() {
  // Gives back what the thread held when the scope opened, which in a nested scope is the outer
  // account.
  if (own_) Posix::restoreThreadFileCredentials(*own_);
  scopedActing = previous_;
}

}  // namespace vantle::platform
