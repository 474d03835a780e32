// Fuzz target for what a client can send the helper: a byte stream read as frames, each
// body decoded as a request (and as a reply, as the client reads) and checked against
// the protocol's interface, all on the smallest stack the project gives a thread.
//   vantle_frame_fuzz < input           inputs from standard input, in AFL++'s persistent
//                                       loop: one process and one decoding thread serve
//                                       thousands of inputs (one input outside AFL++)
//   vantle_frame_fuzz --write-seeds DIR   writes the seed corpus
// LLVMFuzzerTestOneInput is the entry for one input, as libFuzzer-style drivers call it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ipc/Wire.h"
#include "platform/plist/BinaryPropertyList.h"
#include "platform/process/Thread.h"
#include "privileged/service/VantleHelperProtocol.h"

namespace {

using namespace vantle;
using platform::PropertyList;
using Bytes = std::vector<std::uint8_t>;

// AFL++'s persistent loop, from its compiler runtime; the marker tells afl-fuzz that the
// target loops (what the __AFL_LOOP macro does where the compiler plugin is at hand).
extern "C" int __afl_persistent_loop(unsigned int);
[[gnu::used]] volatile const char persistentMarker[] = "##SIG_AFL_PERSISTENT##";

void decodeStream(int fd) {
  // The helper's own reader, which keeps what came past a frame for the next. At most as
  // many frames as a short input can hold, so one input cannot run for ever.
  platform::ipc::Wire::FrameReader reader;
  for (int frames = 0; frames < 64; ++frames) {
    auto body = reader.read(platform::BorrowedFd(fd));
    if (!body) {
      if (body.error() == platform::ipc::Wire::ReadFailure::empty) continue;
      return;
    }
    if (auto request = platform::ipc::Wire::decodeRequest(*body)) {
      if (const auto* method = VantleHelperProtocol::interface().find(request->selector)) {
        (void)platform::ipc::Interface::matches(method->arguments, request->arguments);
      }
    }
    if (auto reply = platform::ipc::Wire::decodeReply(*body)) {
      if (auto* values = std::get_if<PropertyList::Array>(&reply->body)) {
        for (const auto* method : {&VantleHelperProtocol::method(VantleHelperProtocol::moveItemsToTrash),
                                   &VantleHelperProtocol::method(VantleHelperProtocol::makeTrash)}) {
          (void)platform::ipc::Interface::matches(method->reply, *values);
        }
      }
    }
  }
}

void writeSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

int writeSeeds(const std::filesystem::path& folder) {
  namespace Protocol = VantleHelperProtocol;
  using platform::ipc::Wire::Request;
  std::filesystem::create_directories(folder);
  const PropertyList::Data approval(32, 0x5a);
  const auto request = [](std::int64_t id, std::string_view selector, PropertyList::Array arguments) {
    return *platform::ipc::Wire::requestFrame(Request{id, std::string(selector), std::move(arguments)});
  };
  writeSeed(folder, "version", request(1, Protocol::protocolVersion, {}));
  writeSeed(folder, "move", request(2, Protocol::moveItemsToTrash,
                                    {27, approval, PropertyList::Array{"/Applications/A.app", "/Users/ann/x"}}));
  writeSeed(folder, "restore", request(3, Protocol::restoreItem, {27, approval, "/Users/ann/.Trash/A.app", "/A.app"}));
  writeSeed(folder, "ledger", request(4, Protocol::moveLedgerToTrash, {27}));
  writeSeed(folder, "trash", request(5, Protocol::makeTrash, {27, PropertyList::Data{}}));
  writeSeed(folder, "daemon", request(6, Protocol::runDaemonCommand, {27, approval, "restart", "com.example.job"}));
  writeSeed(folder, "reply-maps", *platform::ipc::Wire::replyFrame(
                                      7, {PropertyList::Dictionary{{"/a", "/t/a"}}, PropertyList::Dictionary{}}));
  writeSeed(folder, "reply-null", *platform::ipc::Wire::replyFrame(8, {}));
  writeSeed(folder, "error", platform::ipc::Wire::errorFrame(9, platform::ipc::LayerError::wrongArguments));
  Bytes two = request(10, Protocol::protocolVersion, {});
  const Bytes second = request(11, Protocol::makeTrash, {27, approval});
  two.insert(two.end(), second.begin(), second.end());
  writeSeed(folder, "two-frames", two);
  PropertyList nested = PropertyList::Array{"x"};
  for (int i = 0; i < 40; ++i) nested = PropertyList::Array{std::move(nested)};
  writeSeed(folder, "nested", request(12, Protocol::moveItemsToTrash, {27, approval, std::move(nested)}));
  writeSeed(folder, "empty-frame", Bytes{0, 0, 0, 0});
  return 0;
}

// One input through the decoder, from a memory file the caller keeps and refills.
void decodeInput(int fd, const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("memfd");
    std::abort();
  }
  decodeStream(fd);
}

int inputFile() {
  static const int fd = ::memfd_create("frames", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decodeInput(inputFile(), data, size);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return writeSeeds(argv[2]);
  if (inputFile() < 0) return 2;
  // The whole loop on one thread of the small stack; afl-fuzz rewinds standard input
  // before each input, so each read starts at its beginning.
  auto thread = platform::Thread::start(256 * 1024, [] {
    std::vector<std::uint8_t> input(platform::ipc::Wire::maximumFrameSize + 64 * 1024);
    while (__afl_persistent_loop(10000) != 0) {
      std::size_t size = 0;
      for (ssize_t n = 0; size < input.size(); size += static_cast<std::size_t>(n)) {
        n = ::read(STDIN_FILENO, input.data() + size, input.size() - size);
        if (n <= 0) break;
      }
      LLVMFuzzerTestOneInput(input.data(), size);
    }
  });
  if (!thread) return 2;
  thread->join();
  return 0;
}
