/*
 * Turns method calls into request frames on one socket and pairs the replies with them by id. A
 * call runs send, which numbers and writes the request, then wait, which takes frames from receive
 * until the wanted id turns up. Replies to other ids met on the way go into early_, which wait
 * searches before it reads.
 */
#include "platform/ipc/Client.h"

#include <cerrno>
#include <utility>

#include "platform/ipc/Socket.h"

namespace vantle::platform::ipc {
namespace {

Client::Failure systemFailure(const PosixError& error) { return {Client::Failure::Kind::system, error.description()}; }

}  // namespace

PosixResult<Client> Client::connect(const std::string& path) {
  auto socket = Socket::connectTo(path);
  if (!socket) return std::unexpected(socket.error());
  return Client(std::move(*socket));
}

Client::Result<PropertyList::Array> Client::call(const MethodSignature& method, PropertyList::Array arguments) {
  auto id = send(method.selector, std::move(arguments));
  if (!id) return std::unexpected(id.error());
  auto values = wait(*id);
  // Only a successful reply is checked; a failure from wait passes through unchanged.
  if (values && !Interface::matches(method.reply, *values)) {
    return std::unexpected(Failure{Failure::Kind::malformedReply, "the reply is not of the kinds " + method.selector +
                                                                      " answers with"});
  }
  return values;
}

Client::Result<std::int64_t> Client::send(const std::string& selector, PropertyList::Array arguments) {
  // Ids start at 1, which leaves 0 to errors about unreadable frames. A number is used up even if
  // the request then fails.
  const std::int64_t id = nextId_++;
  auto frame = Wire::requestFrame(Wire::Request{id, selector, std::move(arguments)});
  if (!frame) return std::unexpected(Failure{Failure::Kind::layer, std::string(message(frame.error()))});
  if (auto sent = sendBytes(*frame); !sent) {
    // A helper that turned this client away may have closed before the request went out.
    const int code = sent.error().code();
    if (code == EPIPE || code == ECONNRESET) {
      return std::unexpected(Failure{Failure::Kind::closed, "the connection ended"});
    }
    return std::unexpected(systemFailure(sent.error()));
  }
  return id;
}

Client::Result<PropertyList::Array> Client::wait(std::int64_t id) {
  for (;;) {
    Wire::Reply reply;
    // With requests 1 and 2 in flight, wait(2) may read reply 1 first and keep it; wait(1) then
    // finds it here without reading the socket.
    if (auto kept = early_.find(id); kept != early_.end()) {
      reply = std::move(kept->second);
      early_.erase(kept);
    } else {
      auto next = receive();
      if (!next) return std::unexpected(next.error());
      // The layer's errors about a frame it could not read at all come under id 0.
      if (next->id != id && next->id != 0) {
        early_.insert_or_assign(next->id, std::move(*next));
        continue;
      }
      reply = std::move(*next);
    }
    // A string body is the layer's error text, an array the values. An error under id 0 ends
    // whichever wait reads it.
    if (auto* error = std::get_if<std::string>(&reply.body)) {
      return std::unexpected(Failure{Failure::Kind::layer, *error});
    }
    return std::move(std::get<PropertyList::Array>(reply.body));
  }
}

Client::Result<Wire::Reply> Client::receive() {
  auto body = reader_.read(socket_.borrow());
  if (!body) {
    // errno is read at once, before another call can change it; the other read failures count as
    // the connection's end.
    if (body.error() == Wire::ReadFailure::failed) return std::unexpected(systemFailure(PosixError::fromErrno()));
    return std::unexpected(Failure{Failure::Kind::closed, "the connection ended"});
  }
  auto reply = Wire::decodeReply(*body);
  if (!reply) return std::unexpected(Failure{Failure::Kind::malformedReply, "not a reply"});
  return std::move(*reply);
}

PosixResult<void> Client::sendBytes(std::span<const std::uint8_t> bytes) {
  return Wire::writeFrame(socket_.borrow(), bytes);
}

}  // namespace vantle::platform::ipc
