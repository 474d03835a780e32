#pragma once

// The Unix stream sockets of the connection layer: listening at a path or on a socket the
// service manager handed over, accepting, connecting, and the kernel's word on who the
// peer is. Every descriptor is close-on-exec; every failure a PosixError value.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::ipc::Socket {

// The peer as the kernel recorded it when it connected (SO_PEERCRED), never as it says.
struct PeerCredentials {
  pid_t process = 0;
  std::uint32_t user = 0;  // effective user id
  std::uint32_t group = 0;
  friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// Binds a listening socket at path, replacing a socket left there by an earlier run
// (anything else at the path is left alone: EEXIST), then gives the path mode and
// owner. The folder must be one only the owner may write, as /var/run is.
[[nodiscard]] PosixResult<UniqueFd> listenAt(const std::string& path, mode_t mode, uid_t owner, gid_t group);

// The listening socket the service manager passed (LISTEN_PID is this process and
// LISTEN_FDS is 1): descriptor 3, made close-on-exec, accepted only when it is a
// listening Unix stream socket (else EBADF). None when nothing was passed. The two
// variables are cleared so that no child takes them for its own; call before any other
// thread reads the environment.
[[nodiscard]] std::optional<PosixResult<UniqueFd>> fromServiceManager();

// accept4 with SOCK_CLOEXEC, retried after EINTR.
[[nodiscard]] PosixResult<UniqueFd> accept(BorrowedFd listener);

[[nodiscard]] PosixResult<UniqueFd> connectTo(const std::string& path);

[[nodiscard]] PosixResult<PeerCredentials> peerCredentials(BorrowedFd socket);

// Wakes every reader of the socket with end of file; the descriptor stays open.
void shutDown(BorrowedFd socket);

// A write that cannot go on for this long fails (EAGAIN) instead of waiting for ever.
[[nodiscard]] PosixResult<void> setSendTimeout(BorrowedFd socket, std::chrono::milliseconds limit);

// Whether something (bytes, end of file, an error) is there to read within the limit.
[[nodiscard]] bool waitReadable(BorrowedFd socket, std::chrono::milliseconds limit);

}  // namespace vantle::platform::ipc::Socket
