// Fuzz target for what a client can send the helper: a byte stream read as frames, each
// body decoded as a request (and as a reply, as the client reads) and checked against
// the protocol's interface, all on the smallest stack the project gives a thread.
//   vantle_frame_fuzz < input           one input from standard input (AFL++)
//   vantle_frame_fuzz --write-seeds DIR   writes the seed corpus

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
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

void decodeStream(int fd) {
  // At most as many frames as a short input can hold, so one input cannot run for ever.
  for (int frames = 0; frames < 64; ++frames) {
    auto body = platform::ipc::Wire::readFrame(platform::BorrowedFd(fd));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return writeSeeds(argv[2]);
  const std::vector<char> input{std::istreambuf_iterator<char>(std::cin.rdbuf()), {}};
  const int fd = ::memfd_create("frames", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("memfd");
    return 2;
  }
  auto thread = platform::Thread::start(256 * 1024, [fd] { decodeStream(fd); });
  if (!thread) return 2;
  thread->join();
  ::close(fd);
  return 0;
}
