#pragma once

// One accepted connection: the peer as the kernel knows it, the interface and object it
// exports, and the delivery of its messages one after another on the connection's own
// thread (serve). A frame that cannot be decoded, names an unknown selector or carries
// arguments of kinds the interface does not allow is answered with the layer's error and
// never reaches the object; a frame cut short, or one whose length is over 4 MiB,
// closes the connection (the second after its error). A peer that no longer passes the
// recheck its admission left is disconnected before its next message is delivered.
// With time limits, a frame must arrive whole within the frame time once it has begun,
// and a connection that owes no reply closes after the idle time without a frame.
// When serve ends, on end of file or an error, the invalidation handler runs once, on
// that thread.
//
// Shared: the serving thread and every reply still owed hold the connection, so a reply
// sent from a background task after the client left is written to a closed socket and
// dropped. Frames are written whole under a lock, so replies from several threads never
// interleave.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "platform/ipc/Interface.h"
#include "platform/ipc/Socket.h"
#include "platform/ipc/Wire.h"
#include "platform/plist/PropertyList.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::ipc {

class Connection;

// A request as the exported object receives it: a selector of the interface, and
// arguments of exactly the kinds it lists.
struct Message {
  std::int64_t id = 0;
  const MethodSignature* method = nullptr;  // owned by the connection's interface
  PropertyList::Array arguments;
};

// The one reply a request gets. Move-only; it may travel to another thread. The first
// send writes the reply; a later one sends nothing. A handle dropped without a send
// answers the layer's noReply error, so the client never waits for ever.
class ReplyHandle {
 public:
  ReplyHandle(std::shared_ptr<Connection> connection, std::int64_t id);
  ReplyHandle(ReplyHandle&& other) noexcept;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // False, sending nothing, once this handle has replied.
  bool send(PropertyList::Array values);
  [[nodiscard]] bool replied() const { return connection_ == nullptr; }

 private:
  std::shared_ptr<Connection> connection_;  // null once replied
  std::int64_t id_ = 0;
};

class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  // On the connection's delivery thread, one message after another.
  virtual void receive(Message message, ReplyHandle reply) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Pointer = std::shared_ptr<Connection>;
  // Asked before each message is delivered: false when the peer no longer passes.
  using Recheck = std::function<bool()>;

  [[nodiscard]] static Pointer make(UniqueFd socket, Socket::PeerCredentials peer);

  [[nodiscard]] const Socket::PeerCredentials& peer() const { return peer_; }
  [[nodiscard]] std::uint32_t effectiveUserIdentifier() const { return peer_.user; }
  [[nodiscard]] pid_t processIdentifier() const { return peer_.process; }

  // Set up before serve, by the listener's delegate.
  void setExportedInterface(Interface interface) { interface_ = std::move(interface); }
  void setExportedObject(std::shared_ptr<ExportedObject> object) { object_ = std::move(object); }
  void setInvalidationHandler(std::function<void()> handler) { invalidationHandler_ = std::move(handler); }
  // Set by the listener from the peer's admission.
  void setRecheck(Recheck recheck) { recheck_ = std::move(recheck); }
  // Set by the listener before serve; without them a peer may take as long as it likes.
  void setTimeLimits(std::chrono::milliseconds frameTime, std::chrono::milliseconds idleTime) {
    frameTime_ = frameTime;
    idleTime_ = idleTime;
  }

  // Reads and delivers messages until the connection ends, then runs the invalidation
  // handler. Blocks; one thread per connection calls it once.
  void serve();
  // Makes serve end soon (its read sees end of file); any thread, any number of times.
  void invalidate();

  // Writes one frame whole; false when it could not be written (the peer is gone).
  bool send(std::span<const std::uint8_t> frame);

  // The connection whose message this thread is delivering; null on any other thread.
  [[nodiscard]] static Pointer current();

 private:
  struct Made {};

 public:
  Connection(Made, UniqueFd socket, Socket::PeerCredentials peer);

 private:
  friend class ReplyHandle;

  // Handles one frame's body; false when the connection must close.
  void deliver(std::span<const std::uint8_t> body);
  // Waits for the next frame to begin; false once the connection was idle too long.
  bool awaitFrame();

  UniqueFd socket_;
  Wire::FrameReader reader_;  // serve's alone
  const Socket::PeerCredentials peer_;
  Interface interface_;
  std::shared_ptr<ExportedObject> object_;
  std::function<void()> invalidationHandler_;
  Recheck recheck_;
  std::optional<std::chrono::milliseconds> frameTime_;
  std::optional<std::chrono::milliseconds> idleTime_;
  std::atomic<int> owed_{0};  // replies not yet sent
  std::mutex writeMutex_;
};

// Makes a connection the current one on this thread while it lives: the layer around
// each delivery, and tests that stand in for one.
class CurrentConnection {
 public:
  explicit CurrentConnection(Connection::Pointer connection);
  ~CurrentConnection();
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;

 private:
  Connection::Pointer previous_;
};

}  // namespace vantle::platform::ipc
