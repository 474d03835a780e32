/*
 * Turns requests, replies and errors into length-prefixed frames and back, and moves those frames
 * over a socket. Outgoing messages are built as a dictionary that frame encodes, and writeFrame
 * sends the bytes. Incoming bytes pass through FrameReader, which yields one body at a time for
 * decodeRequest or decodeReply to take apart. The encoders and decoders share no state; the reader
 * keeps bytes between calls, so one reader must stay with one stream.
 */
#include "platform/ipc/Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/plist/BinaryPropertyList.h"

namespace vantle::platform::ipc::Wire {
namespace {

std::expected<PropertyList::Dictionary, LayerError> rootDictionary(std::span<const std::uint8_t> body) {
  auto value = BinaryPropertyList::read(body);
  if (!value || value->dictionary() == nullptr) return std::unexpected(LayerError::undecodableFrame);
  return std::move(*value->dictionary());
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// One read, retried after EINTR; 0 at end of file. A peer that closed with bytes of ours
// unread resets the connection: for the reader that is its end too. Past the deadline,
// ETIMEDOUT.
PosixResult<std::size_t> readSome(BorrowedFd fd, std::uint8_t* into, std::size_t size, const Deadline& deadline) {
  for (;;) {
    if (deadline) {
      // Rounded up, so that 0.4 ms left waits 1 ms rather than counting as no time. Once the
      // deadline has passed, the read fails even if bytes are waiting. A poll error other than
      // EINTR falls through to read, which reports it.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      pollfd watched{fd.get(), POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return std::unexpected(PosixError(ETIMEDOUT));
    }
    const ssize_t n = ::read(fd.get(), into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) return lastError();
  }
}

// Fills the buffer; the count read before end of file.
PosixResult<std::size_t> readFull(BorrowedFd fd, std::uint8_t* into, std::size_t size, const Deadline& deadline) {
  std::size_t done = 0;
  while (done < size) {
    auto n = readSome(fd, into + done, size - done, deadline);
    if (!n) return n;
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, LayerError> frame(const PropertyList& root) {
  auto body = BinaryPropertyList::write(root);
  // A refusal by the writer comes out as frameTooLarge too, whatever its cause. The limit is on
  // the body without its header, and checking it first keeps the cast to 32 bits exact.
  if (!body || body->size() > maximumFrameSize) return std::unexpected(LayerError::frameTooLarge);
  const auto size = static_cast<std::uint32_t>(body->size());
  // A body of 300 bytes gets the header 00 00 01 2C.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  bytes.insert(bytes.end(), body->begin(), body->end());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, LayerError> requestFrame(Request request) {
  // Built entry by entry: a list of entries would copy every argument once more.
  PropertyList::Dictionary root;
  root.reserve(3);
  root.appendUnchecked("id", request.id);
  root.appendUnchecked("selector", std::move(request.selector));
  root.appendUnchecked("arguments", std::move(request.arguments));
  return frame(root);
}

std::expected<std::vector<std::uint8_t>, LayerError> replyFrame(std::int64_t id, PropertyList::Array values) {
  PropertyList::Dictionary root;
  root.reserve(2);
  root.appendUnchecked("id", id);
  root.appendUnchecked("reply", std::move(values));
  return frame(root);
}

std::vector<std::uint8_t> errorFrame(std::int64_t id, LayerError error) {
  // The texts are ASCII and short: this cannot fail.
  return *frame(PropertyList::Dictionary{{"id", id}, {"error", std::string(message(error))}});
}

std::expected<Request, Refused> decodeRequest(std::span<const std::uint8_t> body) {
  auto root = rootDictionary(body);
  if (!root) return std::unexpected(Refused{root.error(), 0});
  // The id is read before the rest so that a later refusal can carry it: an id of 7 with a
  // selector that is no string is refused under 7, a message without an integer id under 0.
  const PropertyList* id = root->find("id");
  const auto idValue = id != nullptr ? id->int64() : std::nullopt;
  if (!idValue) return std::unexpected(Refused{LayerError::malformedMessage, 0});
  PropertyList* selector = root->find("selector");
  PropertyList* arguments = root->find("arguments");
  if (selector == nullptr || selector->string() == nullptr || arguments == nullptr || arguments->array() == nullptr) {
    return std::unexpected(Refused{LayerError::malformedMessage, *idValue});
  }
  return Request{*idValue, *selector->string(), std::move(*arguments->array())};
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> body) {
  auto root = rootDictionary(body);
  if (!root) return std::nullopt;
  const PropertyList* id = root->find("id");
  const auto idValue = id != nullptr ? id->int64() : std::nullopt;
  if (!idValue) return std::nullopt;
  // If both keys are usable, the reply wins; a "reply" that is no array is passed over and "error"
  // is tried.
  if (PropertyList* values = root->find("reply"); values != nullptr && values->array() != nullptr) {
    return Reply{*idValue, std::move(*values->array())};
  }
  if (const PropertyList* error = root->find("error"); error != nullptr && error->string() != nullptr) {
    return Reply{*idValue, *error->string()};
  }
  return std::nullopt;
}

// The caller must still need more than is buffered, and no more than the buffer can hold. Then
// there is free space after the move to the front; with none, a read of 0 bytes would look like
// end of file.
PosixResult<std::size_t> FrameReader::fill(BorrowedFd fd, const Deadline& deadline) {
  if (start_ == end_) {
    start_ = 0;
    end_ = 0;
  } else if (start_ > 0) {
    // What is left of the buffer goes to its front, so the rest of a frame fits after it.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = readSome(fd, buffer_.data() + end_, buffer_.size() - end_, deadline);
  if (n) end_ += *n;
  return n;
}

std::expected<std::vector<std::uint8_t>, ReadFailure> FrameReader::read(
    BorrowedFd fd, std::optional<std::chrono::milliseconds> frameTime) {
  const auto failure = [](const PosixError& error) {
    return std::unexpected(error.code() == ETIMEDOUT ? ReadFailure::timedOut : ReadFailure::failed);
  };
  // The clock starts with the frame's first byte, however long the connection was idle.
  if (!hasBuffered()) {
    auto got = fill(fd, std::nullopt);
    if (!got) return failure(got.error());
    if (*got == 0) return std::unexpected(ReadFailure::closed);
  }
  const Deadline deadline =
      frameTime ? Deadline(std::chrono::steady_clock::now() + *frameTime) : Deadline(std::nullopt);
  // At least one byte is here by now, so end of file means a cut frame, not a peer that is done.
  while (end_ - start_ < headerSize) {
    auto got = fill(fd, deadline);
    if (!got) return failure(got.error());
    if (*got == 0) return std::unexpected(ReadFailure::truncated);
  }
  const std::uint8_t* header = buffer_.data() + start_;
  // Each byte is widened before its shift, as a promoted int would overflow for a first byte of
  // 0x80 or more. 00 01 00 00 gives 65536.
  const std::size_t size = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 |
                           std::size_t{header[3]};
  start_ += headerSize;
  if (size == 0) return std::unexpected(ReadFailure::empty);
  if (size > maximumFrameSize) return std::unexpected(ReadFailure::tooLarge);
  // A frame that fits in the buffer is read there; a larger one grows in a body of its own.
  if (size <= buffer_.size()) {
    while (end_ - start_ < size) {
      auto got = fill(fd, deadline);
      if (!got) return failure(got.error());
      if (*got == 0) return std::unexpected(ReadFailure::truncated);
    }
    // Only this frame's bytes are copied out; those after it stay between start_ and end_ for the
    // next call.
    std::vector<std::uint8_t> body(buffer_.data() + start_, buffer_.data() + start_ + size);
    start_ += size;
    return body;
  }
  // The frame is larger than the whole buffer, so everything buffered belongs to it and the buffer
  // is left empty.
  std::vector<std::uint8_t> body(buffer_.data() + start_, buffer_.data() + end_);
  start_ = end_;
  constexpr std::size_t step = 64 * 1024;
  while (body.size() < size) {
    const std::size_t done = body.size();
    // For 100000 bytes with 4092 buffered, the body grows to 69628 and then to 100000. It never
    // asks for more than the frame still lacks, so the next frame's bytes stay in the socket.
    body.resize(done + std::min(step, size - done));
    auto n = readFull(fd, body.data() + done, body.size() - done, deadline);
    if (!n) return failure(n.error());
    if (*n < body.size() - done) return std::unexpected(ReadFailure::truncated);
  }
  return body;
}

// send may take only part, and the loop goes on with the rest. An error can therefore come after
// some of the frame has gone, and another frame written then would be read as the remainder of
// this one.
PosixResult<void> writeFrame(BorrowedFd fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vantle::platform::ipc::Wire
