// A small client that the build signs as the main application, in several variants.
//   client connect SOCKET [FLAG]   waits until FLAG exists (when given), connects, asks for
//                                  the protocol version and prints the answer or "closed"
//   client connect-dumpable SOCKET [FLAG]
//                                  the same after making itself dumpable again
//   client sleep SECONDS           just runs, for tests that need a signed process

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ipc/Client.h"

using vantle::platform::ipc::Client;
using vantle::platform::ipc::MethodSignature;
using vantle::platform::ipc::ValueKind;

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (command == "connect-dumpable") {
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return 2;
  } else if (command != "connect") {
    return 2;
  }
  if (argc < 3) return 2;
  if (argc > 3) {
    while (::access(argv[3], F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto client = Client::connect(argv[2]);
  if (!client) return 3;
  const auto reply = client->call(MethodSignature{"protocolVersionWithReply:", {}, {ValueKind::integer}}, {});
  if (!reply) {
    std::puts("closed");
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(*(*reply)[0].int64()));
  return 0;
}
