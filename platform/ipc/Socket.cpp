/*
 * Wraps the Unix stream socket calls; listening, accepting and connecting report a failed call as
 * a PosixError value. listenAt and connectTo both build an address from the path before they open
 * a socket, while fromServiceManager takes a descriptor that is already listening and checks it
 * instead. No state is kept here between calls, but fromServiceManager changes the process's
 * environment, so a second call finds nothing.
 */
#include "platform/ipc/Socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantle::platform::ipc::Socket {
namespace {

std::optional<sockaddr_un> address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating null: with the 108 bytes Linux gives sun_path, 107
  // is the longest that passes. An embedded null would cut the path short in the kernel. Callers
  // report each of these cases as ENAMETOOLONG, the empty path included.
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

PosixResult<UniqueFd> streamSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return lastError();
  return fd;
}

}  // namespace

PosixResult<UniqueFd> listenAt(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  const auto where = address(path);
  if (!where) return std::unexpected(PosixError(ENAMETOOLONG));
  auto fd = streamSocket();
  if (!fd) return fd;
  const auto* raw = reinterpret_cast<const sockaddr*>(&*where);
  if (::bind(fd->get(), raw, sizeof *where) != 0) {
    if (errno != EADDRINUSE) return lastError();
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at the path counts as something other than
    // a socket and gives EEXIST, even when it points to one.
    if (::lstat(path.c_str(), &status) != 0) return lastError();
    if (!S_ISSOCK(status.st_mode)) return std::unexpected(PosixError(EEXIST));
    if (::unlink(path.c_str()) != 0 || ::bind(fd->get(), raw, sizeof *where) != 0) return lastError();
  }
  // The path's mode and owner come after bind; until then it is narrower, never wider.
  if (::fchownat(AT_FDCWD, path.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fchmodat(AT_FDCWD, path.c_str(), mode, 0) != 0 || ::listen(fd->get(), SOMAXCONN) != 0) {
    // The error is taken before unlink, which may overwrite errno.
    const PosixError error = PosixError::fromErrno();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return fd;
}

std::optional<PosixResult<UniqueFd>> fromServiceManager() {
  constexpr int firstPassed = 3;
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid == nullptr || count == nullptr) return std::nullopt;
  // Variables inherited from a parent may name another process, and then they are not ours. Both
  // are parsed before unsetenv, since the pointers lead into the environment.
  const bool forUs = std::strtol(pid, nullptr, 10) == ::getpid();
  const long passed = std::strtol(count, nullptr, 10);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  // None lets the caller open a socket of its own; an error means something was passed that cannot
  // be used. A count of 0 or one that is no number gives none, a count of 2 gives EBADF.
  if (!forUs || passed < 1) return std::nullopt;
  if (passed != 1) return std::unexpected(PosixError(EBADF));
  UniqueFd fd(firstPassed);
  if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return lastError();
  int type = 0;
  int listening = 0;
  sockaddr_storage local{};
  socklen_t size = sizeof type;
  socklen_t listeningSize = sizeof listening;
  socklen_t localSize = sizeof local;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
    return lastError();
  }
  if (type != SOCK_STREAM || listening == 0 || local.ss_family != AF_UNIX) return std::unexpected(PosixError(EBADF));
  return fd;
}

PosixResult<UniqueFd> accept(BorrowedFd listener) {
  for (;;) {
    UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd) return fd;
    if (errno != EINTR) return lastError();
  }
}

PosixResult<UniqueFd> connectTo(const std::string& path) {
  const auto where = address(path);
  if (!where) return std::unexpected(PosixError(ENAMETOOLONG));
  auto fd = streamSocket();
  if (!fd) return fd;
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0) return lastError();
  return fd;
}

PosixResult<PeerCredentials> peerCredentials(BorrowedFd socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return lastError();
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

void shutDown(BorrowedFd socket) { ::shutdown(socket.get(), SHUT_RDWR); }

PosixResult<void> setSendTimeout(BorrowedFd socket, std::chrono::milliseconds limit) {
  // 1500 ms becomes 1 s and 500000 us. A limit of 0 sets no timeout at all, as the kernel reads a
  // zero timeval.
  const timeval time{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time) != 0) return lastError();
  return {};
}

bool waitReadable(BorrowedFd socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // What is left is worked out again on each pass, so signals cannot stretch the limit. It is
    // held at 0 or more below because poll takes a negative timeout as endless. Even a limit of 0
    // polls once, so input already there is seen.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{socket.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready != 0) {
      if (ready < 0 && errno == EINTR) continue;
      return true;  // readable, or an error the read will report
    }
    if (left.count() <= 0) return false;
  }
}

}  // namespace vantle::platform::ipc::Socket
