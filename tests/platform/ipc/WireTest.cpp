/*
 * Checks the framing of messages over a local stream socket: how requests, replies and errors are
 * encoded, how bodies are decoded or refused, and how a reader cuts a byte stream back into
 * frames. Encoding and decoding tests work on byte vectors alone. Reading tests push hand-made
 * bytes through a socket pair, so a header can disagree with the body behind it. Payloads too
 * large to rely on socket buffering are written from a second thread while the test reads.
 */
#include "platform/ipc/Wire.h"

#include <algorithm>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/plist/BinaryPropertyList.h"

namespace vantle::platform::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Dictionary = PropertyList::Dictionary;
// An empty list still counts as arguments; a request without the key is refused as malformed.
const PropertyList kNoArguments = PropertyList::Array{};

// The result is dereferenced unchecked, so the root must be a value the writer accepts.
Bytes body(const PropertyList& root) { return *BinaryPropertyList::write(root); }

// The length is taken separately from the payload so that a test can announce more than it sends.
// Shifts of 24, 16, 8 and 0 put the high byte first: 4 MiB + 1 is 0x00400001 and becomes 00 40 00
// 01.
Bytes withHeader(std::uint32_t length, const Bytes& payload = {}) {
  Bytes bytes(4 + payload.size());
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

// A pair of connected sockets: one end written by the test, the other read by the code.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near = UniqueFd(fds[0]);
    far = UniqueFd(fds[1]);
  }
  // Closing the near end lets the reader meet the end of the stream after the last byte, which is
  // how a cut frame differs from a slow one. The write happens on the calling thread, so a large
  // payload needs a reader running elsewhere.
  void writeAndClose(const Bytes& bytes) {
    EXPECT_TRUE(Wire::writeFrame(near.borrow(), bytes));
    near.reset();
  }
  UniqueFd near;
  UniqueFd far;
};

TEST(WireTest, AFrameIsABigEndianLengthAndABinaryPropertyList) {
  const auto frame = Wire::requestFrame({7, "protocolVersionWithReply:", {}});
  ASSERT_TRUE(frame);
  // The bytes are promoted to int before the shift, which is enough here because the frame is
  // small and its top byte is zero.
  const std::size_t length = (*frame)[0] << 24 | (*frame)[1] << 16 | (*frame)[2] << 8 | (*frame)[3];
  EXPECT_EQ(length, frame->size() - 4);
  const auto root = BinaryPropertyList::read(std::span(*frame).subspan(4));
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (PropertyList(PropertyList::Dictionary{
                       {"id", 7}, {"selector", "protocolVersionWithReply:"}, {"arguments", PropertyList::Array{}}})));
}

TEST(WireTest, RepliesAndErrorsReadBackUnderTheirIds) {
  const Bytes replyBytes = *Wire::replyFrame(3, {27});
  // The decoder takes the body only, so the four header bytes are skipped first.
  const auto reply = Wire::decodeReply(std::span(replyBytes).subspan(4));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 3);
  EXPECT_EQ(std::get<PropertyList::Array>(reply->body), PropertyList::Array{27});
  const Bytes errorBytes = Wire::errorFrame(4, LayerError::unknownSelector);
  const auto error = Wire::decodeReply(std::span(errorBytes).subspan(4));
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<std::string>(error->body), message(LayerError::unknownSelector));
  // An error travels as its message text, so the text must map back to the same code.
  EXPECT_EQ(layerErrorFromMessage(std::get<std::string>(error->body)), LayerError::unknownSelector);
}

TEST(WireTest, RequestsThatAreNotRequestsAreRefusedWithTheirIdWhereTheyHaveOne) {
  // A body that is no binary property list, or whose root is no dictionary, is undecodable. A
  // dictionary with a missing or mistyped field is malformed. The refusal carries the id if that
  // could be read, as with 5, 6 and 8, and otherwise 0; 2^63 is one more than a signed 64-bit id
  // can hold.
  const struct {
    const char* label;
    Bytes bytes;
    Wire::Refused refused;
  } cases[] = {
      {"not a property list", {'h', 'e', 'l', 'l', 'o'}, {LayerError::undecodableFrame, 0}},
      {"XML, not binary", Bytes(std::begin("<plist><dict/></plist>"), std::end("<plist><dict/></plist>")),
       {LayerError::undecodableFrame, 0}},
      {"an array at the root", body(PropertyList::Array{1, 2}), {LayerError::undecodableFrame, 0}},
      {"a string at the root", body(PropertyList("x")), {LayerError::undecodableFrame, 0}},
      {"no id", body(PropertyList::Dictionary{{"selector", "a"}, {"arguments", PropertyList::Array{}}}),
       {LayerError::malformedMessage, 0}},
      {"id as a string", body(Dictionary{{"id", "1"}, {"selector", "a"}, {"arguments", kNoArguments}}),
       {LayerError::malformedMessage, 0}},
      {"id beyond 64 bits signed",
       body(Dictionary{{"id", std::uint64_t{1} << 63}, {"selector", "a"}, {"arguments", kNoArguments}}),
       {LayerError::malformedMessage, 0}},
      {"selector as data",
       body(Dictionary{{"id", 5}, {"selector", PropertyList::Data{1}}, {"arguments", kNoArguments}}),
       {LayerError::malformedMessage, 5}},
      {"arguments as a dictionary",
       body(PropertyList::Dictionary{{"id", 6}, {"selector", "a"}, {"arguments", PropertyList::Dictionary{}}}),
       {LayerError::malformedMessage, 6}},
      {"no arguments", body(PropertyList::Dictionary{{"id", 8}, {"selector", "a"}}), {LayerError::malformedMessage, 8}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(Wire::decodeRequest(row.bytes), std::unexpected(row.refused)) << row.label;
  }
  // A negative id is valid, and an unknown key such as "more" does not spoil the request.
  const auto good = Wire::decodeRequest(
      body(Dictionary{{"id", -2}, {"selector", "a"}, {"arguments", PropertyList::Array{"x"}}, {"more", 1}}));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->id, -2);
  EXPECT_EQ(good->arguments, PropertyList::Array{"x"});
}

TEST(WireTest, ReadingTellsAnEndFromACutAnEmptyAndAnOversizedFrame) {
  const Bytes payload = body(PropertyList::Dictionary{{"id", 1}});
  const struct {
    const char* label;
    Bytes bytes;
    // No value means that the frame must be read whole.
    std::optional<Wire::ReadFailure> failure;
  } cases[] = {
      {"nothing", {}, Wire::ReadFailure::closed},
      {"half a header", {0, 0}, Wire::ReadFailure::truncated},
      {"length 0", withHeader(0), Wire::ReadFailure::empty},
      {"one byte over 4 MiB", withHeader((4u << 20) + 1), Wire::ReadFailure::tooLarge},
      {"the largest length", withHeader(0xFFFFFFFFu), Wire::ReadFailure::tooLarge},
      {"cut one byte short",
       [&] {
         Bytes b = withHeader(static_cast<std::uint32_t>(payload.size()), payload);
         b.pop_back();
         return b;
       }(),
       Wire::ReadFailure::truncated},
      {"a length with no body yet", withHeader(4u << 20), Wire::ReadFailure::truncated},
      {"whole", withHeader(static_cast<std::uint32_t>(payload.size()), payload), std::nullopt},
  };
  // Size is judged from the header alone: 4 MiB + 1 with no body is too large, while exactly 4 MiB
  // with no body is merely truncated, so the limit itself is allowed. An end before any byte is a
  // close, but after two header bytes it is a truncation.
  for (const auto& row : cases) {
    SocketPair pair;
    pair.writeAndClose(row.bytes);
    const auto read = Wire::FrameReader().read(pair.far.borrow());
    if (row.failure) {
      EXPECT_EQ(read, std::unexpected(*row.failure)) << row.label;
    } else {
      EXPECT_EQ(read, payload) << row.label;
    }
  }
}

// Frames around the reader's buffer size, an empty one among them, sent at once or in
// pieces cut anywhere: each comes out whole and in order, and the stream's end after them.
TEST(WireTest, AReaderKeepsWhatItReadPastAFrameForTheNext) {
  const auto frameOf = [](std::size_t size, std::uint8_t fill) {
    return withHeader(static_cast<std::uint32_t>(size), Bytes(size, fill));
  };
  const std::vector<std::size_t> sizes{1, 100, 4092, 4096, 4097, 100'000, 0, 3};
  Bytes stream;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Each frame is filled with its own number, so bytes leaking from one frame into another would
    // show.
    const Bytes frame = frameOf(sizes[i], static_cast<std::uint8_t>(i + 1));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  for (const std::size_t piece :
       {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{4095}, std::size_t{5000}}) {
    SocketPair pair;
    // Writing and reading must overlap, since the stream is over 100,000 bytes and a full socket
    // buffer would block a lone thread for good.
    std::thread writer([&] {
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        EXPECT_TRUE(Wire::writeFrame(pair.near.borrow(), std::span(stream).subspan(at, n)));
      }
      pair.near.reset();
    });
    // One reader serves the whole stream, because bytes it has taken past one frame exist nowhere
    // else.
    Wire::FrameReader reader;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto read = reader.read(pair.far.borrow(), std::chrono::seconds(10));
      if (sizes[i] == 0) {
        // An empty frame is reported as a failure but uses up just its header, so the 3-byte frame
        // after it still reads correctly.
        EXPECT_EQ(read, std::unexpected(Wire::ReadFailure::empty)) << "pieces of " << piece;
      } else {
        EXPECT_EQ(read, Bytes(sizes[i], static_cast<std::uint8_t>(i + 1))) << "frame " << i << ", pieces of " << piece;
      }
    }
    EXPECT_EQ(reader.read(pair.far.borrow()), std::unexpected(Wire::ReadFailure::closed)) << "pieces of " << piece;
    writer.join();
  }
}

TEST(WireTest, AReaderGivesAFrameWhoseRestNeverComesTheFrameTimeOnly) {
  const Bytes whole = withHeader(10, Bytes(10, 7));
  // The cuts fall inside the header, right after it, and five bytes into a ten-byte body. The near
  // end stays open, so the reader sees silence and not an end, and reports a timeout instead of a
  // truncation.
  for (const std::size_t sent : {std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
    SocketPair pair;
    ASSERT_TRUE(Wire::writeFrame(pair.near.borrow(), std::span(whole).first(sent)));
    Wire::FrameReader reader;
    EXPECT_EQ(reader.read(pair.far.borrow(), std::chrono::milliseconds(50)),
              std::unexpected(Wire::ReadFailure::timedOut))
        << sent << " bytes sent";
  }
}

TEST(WireTest, AFrameOfExactlyFourMebibytesIsRead) {
  SocketPair pair;
  const Bytes payload(4u << 20, 0x41);
  std::thread writer([&] { pair.writeAndClose(withHeader(4u << 20, payload)); });
  const auto read = Wire::FrameReader().read(pair.far.borrow());
  // Joined before the assertion, which returns on failure; destroying a thread that is still
  // joinable would terminate the program.
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 4u << 20);
}

TEST(WireTest, ValuesTheWriterRefusesGiveNoFrame) {
  // These two bytes are not valid UTF-8. The second case is plain ASCII and fails on size alone, 5
  // MiB against a limit of 4.
  EXPECT_FALSE(Wire::replyFrame(1, {std::string("\xff\xfe")}));
  EXPECT_EQ(Wire::replyFrame(1, {std::string(5u << 20, 'a')}), std::unexpected(LayerError::frameTooLarge));
}

}  // namespace
}  // namespace vantle::platform::ipc
