#pragma once

// The wire format, fixed so that any client can speak it. A frame is a 4-byte big-endian
// length N, 1 to 4 MiB, and N bytes of a binary property list (bplist00) whose root is a
// dictionary:
//   request  {"id": integer, "selector": string, "arguments": array}
//   reply    {"id": integer, "reply": array}
//   error    {"id": integer, "error": string}   (the layer's own; id 0 when the frame gave none)
// Decoding takes untrusted bytes: every malformed input gives an error value, never a
// read outside the buffer or a recursion as deep as the input nests. Pure functions,
// safe from any thread; the two readers block on their descriptor.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/ipc/LayerError.h"
#include "platform/plist/PropertyList.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform::ipc::Wire {

inline constexpr std::size_t headerSize = 4;
inline constexpr std::size_t maximumFrameSize = std::size_t{4} << 20;

struct Request {
  std::int64_t id = 0;
  std::string selector;
  PropertyList::Array arguments;
};

struct Reply {
  std::int64_t id = 0;
  // The reply's values, or the layer's error text.
  std::variant<PropertyList::Array, std::string> body;
};

// Why a request frame reached no exported object: the layer's error, with the id to
// answer it under when the frame had a readable one.
struct Refused {
  LayerError error;
  std::int64_t id = 0;
  friend bool operator==(const Refused&, const Refused&) = default;
};

// A frame's bytes: the header and the encoded dictionary. Fails only for what the binary
// writer refuses (text that is not UTF-8, a body over 4 MiB).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, LayerError> frame(const PropertyList& root);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, LayerError> requestFrame(Request request);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, LayerError> replyFrame(std::int64_t id,
                                                                              PropertyList::Array values);
[[nodiscard]] std::vector<std::uint8_t> errorFrame(std::int64_t id, LayerError error);

// A frame's body as a request (the layer checks the selector and arguments afterwards).
[[nodiscard]] std::expected<Request, Refused> decodeRequest(std::span<const std::uint8_t> body);
// A frame's body as a reply or an error; none when it is neither.
[[nodiscard]] std::optional<Reply> decodeReply(std::span<const std::uint8_t> body);

// What reading one frame came to.
enum class ReadFailure {
  closed,     // end of file before a frame began: the peer is done
  truncated,  // end of file inside a frame
  empty,      // a length of 0: the frame is read, and holds nothing to decode
  tooLarge,   // a length over 4 MiB: nothing after the header was read
  failed,     // the descriptor reported an error
  timedOut,   // the frame had begun and did not arrive whole within the frame time
};

// Reads one frame after another from one stream, in as few reads as the bytes allow: each
// read takes what has arrived, up to a small buffer, and what came past a frame is kept
// for the next. A body too large for the buffer grows with the bytes that arrive, so a
// length alone never costs 4 MiB. With a frame time, the whole frame must have arrived
// that long after its first byte could be read. One reader per stream, used by one
// thread at a time; once a read failed, the stream cannot be followed.
class FrameReader {
 public:
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ReadFailure> read(
      BorrowedFd fd, std::optional<std::chrono::milliseconds> frameTime = std::nullopt);
  // Bytes of the next frame are here already: reading it starts without waiting.
  [[nodiscard]] bool hasBuffered() const { return start_ < end_; }

 private:
  // Reads what has arrived into the buffer's free end; the count, 0 at end of file.
  [[nodiscard]] PosixResult<std::size_t> fill(BorrowedFd fd,
                                              const std::optional<std::chrono::steady_clock::time_point>& deadline);

  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t start_ = 0;  // the first byte not yet taken
  std::size_t end_ = 0;    // past the last byte read
};

// Writes all of a frame without raising SIGPIPE; EPIPE once the peer has gone.
[[nodiscard]] PosixResult<void> writeFrame(BorrowedFd fd, std::span<const std::uint8_t> bytes);

}  // namespace vantle::platform::ipc::Wire
