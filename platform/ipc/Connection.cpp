#include "platform/ipc/Connection.h"

#include <utility>

#include "platform/ipc/Wire.h"
#include "platform/posix/Posix.h"

namespace vantle::platform::ipc {
namespace {

thread_local Connection::Pointer currentConnection;

}  // namespace

ReplyHandle::ReplyHandle(std::shared_ptr<Connection> connection, std::int64_t id)
    : connection_(std::move(connection)), id_(id) {
  if (connection_) ++connection_->owed_;
}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), id_(other.id_) {}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    if (connection_) {
      connection_->send(Wire::errorFrame(id_, LayerError::noReply));
      --connection_->owed_;
    }
    connection_ = std::exchange(other.connection_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (connection_) {
    connection_->send(Wire::errorFrame(id_, LayerError::noReply));
    --connection_->owed_;
  }
}

bool ReplyHandle::send(PropertyList::Array values) {
  const auto connection = std::exchange(connection_, nullptr);
  if (!connection) return false;
  // Values the writer refuses still answer once, with the layer's error.
  auto frame = Wire::replyFrame(id_, std::move(values));
  connection->send(frame ? *frame : Wire::errorFrame(id_, frame.error()));
  --connection->owed_;
  return true;
}

Connection::Pointer Connection::make(UniqueFd socket, Socket::PeerCredentials peer) {
  return std::make_shared<Connection>(Made{}, std::move(socket), peer);
}

Connection::Connection(Made, UniqueFd socket, Socket::PeerCredentials peer)
    : socket_(std::move(socket)), peer_(peer) {}

bool Connection::awaitFrame() {
  if (!idleTime_) return true;
  // Idle only while nothing is owed: a client waiting for a background reply sends nothing.
  while (!Socket::waitReadable(socket_.borrow(), *idleTime_)) {
    if (owed_.load() == 0) return false;
  }
  return true;
}

void Connection::serve() {
  // Past this size, a frame's memory is handed back to the system once it is done.
  constexpr std::size_t largeFrame = 256 * 1024;
  bool sawLarge = false;
  for (;;) {
    // A frame already begun in the reader's buffer is no idle wait.
    if (!reader_.hasBuffered() && !awaitFrame()) break;
    auto body = reader_.read(socket_.borrow(), frameTime_);
    if (body) {
      const bool large = body->size() >= largeFrame;
      const bool admitted = !recheck_ || recheck_();
      if (admitted) deliver(*body);
      if (large) {
        std::vector<std::uint8_t>().swap(*body);
        Posix::returnFreeMemory();
        sawLarge = true;
      }
      if (!admitted) break;
      continue;
    }
    if (body.error() == Wire::ReadFailure::empty) {
      send(Wire::errorFrame(0, LayerError::undecodableFrame));
      continue;
    }
    // Past an oversized length the stream cannot be followed: answer, then close.
    if (body.error() == Wire::ReadFailure::tooLarge) send(Wire::errorFrame(0, LayerError::frameTooLarge));
    break;
  }
  invalidate();
  if (auto handler = std::exchange(invalidationHandler_, nullptr)) handler();
  // What the object holds may hold this connection.
  object_.reset();
  // Other connections' frames may have been in use at this one's last return.
  if (sawLarge) Posix::returnFreeMemory();
}

void Connection::deliver(std::span<const std::uint8_t> body) {
  auto request = Wire::decodeRequest(body);
  if (!request) {
    send(Wire::errorFrame(request.error().id, request.error().error));
    return;
  }
  const MethodSignature* method = interface_.find(request->selector);
  if (method == nullptr || object_ == nullptr) {
    send(Wire::errorFrame(request->id, LayerError::unknownSelector));
    return;
  }
  if (!Interface::matches(method->arguments, request->arguments)) {
    send(Wire::errorFrame(request->id, LayerError::wrongArguments));
    return;
  }
  const CurrentConnection current(shared_from_this());
  object_->receive(Message{request->id, method, std::move(request->arguments)},
                   ReplyHandle(shared_from_this(), request->id));
}

void Connection::invalidate() { Socket::shutDown(socket_.borrow()); }

bool Connection::send(std::span<const std::uint8_t> frame) {
  const std::lock_guard lock(writeMutex_);
  return Wire::writeFrame(socket_.borrow(), frame).has_value();
}

Connection::Pointer Connection::current() { return currentConnection; }

CurrentConnection::CurrentConnection(Connection::Pointer connection)
    : previous_(std::exchange(currentConnection, std::move(connection))) {}

CurrentConnection::~CurrentConnection() { currentConnection = std::move(previous_); }

}  // namespace vantle::platform::ipc
