#pragma once

// The client side of the wire format, for the tests, the demo and the command-line
// client. One request at a time or several in flight: replies are matched to requests
// by id, and a reply that comes for another request than the one waited for is kept
// until that one is waited for. Not thread-safe: one client per thread.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>

#include "platform/ipc/Interface.h"
#include "platform/ipc/Wire.h"
#include "platform/plist/PropertyList.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::ipc {

class Client {
 public:
  struct Failure {
    enum class Kind {
      layer,           // the connection layer answered with its error; text is that error
      closed,          // the connection ended before the reply came
      system,          // a system call failed; text is its description
      malformedReply,  // a reply that is not of the kinds the method lists
    };
    Kind kind;
    std::string text;
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  template <typename T>
  using Result = std::expected<T, Failure>;

  [[nodiscard]] static PosixResult<Client> connect(const std::string& path);
  explicit Client(UniqueFd socket) : socket_(std::move(socket)) {}

  // Sends the request and waits for its reply, which must be of the kinds listed.
  [[nodiscard]] Result<PropertyList::Array> call(const MethodSignature& method, PropertyList::Array arguments);

  // The steps of a call, for requests in flight together: send gives the request's id.
  [[nodiscard]] Result<std::int64_t> send(const std::string& selector, PropertyList::Array arguments);
  // The reply to one request sent before: its values, or the layer's error.
  [[nodiscard]] Result<PropertyList::Array> wait(std::int64_t id);
  // Whatever comes next: a reply or an error, under its id.
  [[nodiscard]] Result<Wire::Reply> receive();

  // Bytes as they are, for tests that speak the wire format wrongly on purpose.
  [[nodiscard]] PosixResult<void> sendBytes(std::span<const std::uint8_t> bytes);

  [[nodiscard]] BorrowedFd socket() const { return socket_.borrow(); }

 private:
  UniqueFd socket_;
  Wire::FrameReader reader_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Wire::Reply> early_;
};

}  // namespace vantle::platform::ipc
