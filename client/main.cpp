// vantle: asks the helper for what the command line says and shows its answer.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "client/VantleCommand.h"
#include "client/VantleSession.h"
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
  const auto ask = [](const VantleCommand::Invocation& request) -> VantleSession::Answer {
    auto client = platform::ipc::Client::connect(request.socket);
    if (!client) {
      return std::unexpected("cannot reach the helper at " + request.socket + ": " + client.error().description());
    }
    return client->call(VantleHelperProtocol::method(request.selector), request.arguments);
  };
  auto record = MoveRecordFile::ofThisProcess();
  std::error_code noFolder;
  const std::string here = std::filesystem::current_path(noFolder).string();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto output = VantleSession::run(*invocation, record, ask, now.count(), here);
  // Written whole: list -0 holds NUL bytes.
  std::fwrite(output.text.data(), 1, output.text.size(),
              output.status >= VantleCommand::failed && !invocation->json ? stderr : stdout);
  std::fputs(output.warning.c_str(), stderr);
  return output.status;
}
