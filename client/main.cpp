// vantle: asks the helper for what the command line says and shows its answer.

#include <cstdio>
#include <string_view>
#include <vector>

#include "client/VantleCommand.h"
#include "platform/security/SelfProtection.h"
#include "privileged/service/VantleHelperProtocol.h"

int main(int argc, char** argv) {
  using namespace vantle;
  // Before anything else, so that no other program of the account can borrow the
  // connection; a failure shows as the helper's refusal.
  (void)platform::security::SelfProtection::makeNonDumpable();
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const auto invocation = VantleCommand::parse(words);
  if (!invocation) {
    std::fputs(invocation.error().c_str(), stderr);
    return VantleCommand::usage;
  }
  VantleCommand::Output output;
  auto client = platform::ipc::Client::connect(invocation->socket);
  if (!client) {
    output = VantleCommand::unreachable(*invocation, "cannot reach the helper at " + invocation->socket + ": " +
                                                         client.error().description());
  } else {
    const auto& method = VantleHelperProtocol::method(invocation->selector);
    output = VantleCommand::render(*invocation, client->call(method, invocation->arguments));
  }
  std::fputs(output.text.c_str(), output.status == VantleCommand::failed && !invocation->json ? stderr : stdout);
  return output.status;
}
