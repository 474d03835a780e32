#pragma once

// The listening side: accepts connections on a Unix stream socket and gives each a
// thread of its own. On that thread a peer is first put to the admission test, before
// any of its bytes is read; a peer turned away is closed there, and the delegate never
// sets it up. An admitted connection is handed to the delegate, which sets it up, and
// then served until it ends. Connections run in parallel.
//
// No peer may hold more than its share: before anything else is known of it, a
// connection counts against its account (the kernel's peer credentials) and against the
// total, and one beyond either cap is closed at once, unserved; admitted or not, it holds
// its place until its thread ends. So the threads are bounded by the total cap. A frame,
// once begun, must arrive whole within the frame time, a reply must be taken within it,
// and an admitted connection that owes no reply is closed after the idle time without a
// frame.
//
// Ending a listener stops accepting, ends every connection (their readers see end of
// file) and waits for their threads, so nothing of it runs afterwards; a daemon's
// listener is never ended. A failed accept (no descriptors left) is retried after a
// short pause rather than ending the listener.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Socket.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::ipc {

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // A connection is about to be accepted, before anything is known of it; connectionEnded
  // follows exactly once, when it is turned away or done. On the accepting thread and the
  // connection's own.
  virtual void connectionArrived() {}
  virtual void connectionEnded() {}
  // Sets the connection up (interface, object, invalidation handler); false closes it
  // unserved. On the connection's own thread, after admission.
  virtual bool shouldAcceptNewConnection(Connection& connection) = 0;
};

class Listener {
 public:
  // Whether the peer on this socket may talk at all: none turns it away; otherwise the
  // recheck to make before each of its messages (empty: none). On the connection's thread.
  using Admission =
      std::function<std::optional<Connection::Recheck>(BorrowedFd socket, const Socket::PeerCredentials& peer)>;

  static constexpr std::size_t defaultStackSize = std::size_t{1} << 20;

  struct Limits {
    std::size_t connectionsPerAccount = 8;
    std::size_t connections = 256;
    std::chrono::milliseconds frameTime{10'000};
    std::chrono::milliseconds idleTime{60'000};
  };

  // A socket at path, of mode 0666 and owned by this process's effective user and group.
  [[nodiscard]] static PosixResult<std::unique_ptr<Listener>> listenAt(const std::string& path);
  // The socket the service manager passed, or else one at path.
  [[nodiscard]] static PosixResult<std::unique_ptr<Listener>> forService(const std::string& path);
  explicit Listener(UniqueFd listening);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Both set before resume. Without an admission every peer is admitted.
  void setAdmission(Admission admission) { admission_ = std::move(admission); }
  void setDelegate(std::shared_ptr<ListenerDelegate> delegate) { delegate_ = std::move(delegate); }
  // The stack of each connection's thread; the exported object's work runs on it.
  void setConnectionStackSize(std::size_t size) { stackSize_ = size; }
  void setLimits(Limits limits) { limits_ = limits; }

  // Starts accepting, on a thread of its own. Once only.
  [[nodiscard]] PosixResult<void> resume();

 private:
  struct Shared;
  void acceptLoop();
  // False, the socket closed and its place given back, when no thread could be had.
  bool startConnection(UniqueFd socket, std::uint32_t account);
  // Joins the connections' threads that are done and gives their places back.
  void reapFinished();

  UniqueFd listening_;
  UniqueFd wake_;      // an eventfd that ends the accept loop
  UniqueFd finished_;  // an eventfd a connection's thread signals as it ends
  Admission admission_;
  std::shared_ptr<ListenerDelegate> delegate_;
  std::size_t stackSize_ = defaultStackSize;
  Limits limits_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantle::platform::ipc
