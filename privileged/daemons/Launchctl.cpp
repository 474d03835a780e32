#include "privileged/daemons/Launchctl.h"

#include "platform/text/Text.h"
#include "privileged/daemons/Subprocess.h"

namespace vantle {
namespace {

std::string decoded(const Subprocess::Bytes& bytes) {
  return platform::Text::decodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

Launchctl::Outcome Launchctl::run(const std::vector<std::string>& arguments, std::stop_token stop) const {
  const auto result = Subprocess::run(
      Subprocess::Request{
          .executable = executable,
          .arguments = arguments,
          .environment = std::nullopt,
          .timeLimit = timeLimit,
          .mergeStandardError = false,
          .interruptFirst = false,
          .onOutput = nullptr,
      },
      std::move(stop));
  if (!result) {
    std::string text = Subprocess::message(result.error());
    return Outcome{text, text};
  }
  std::string logText = "exit status " + std::to_string(result->status);
  if (result->status == 0) return Outcome{std::nullopt, std::move(logText)};
  return Outcome{decoded(result->standardOutput) + decoded(result->standardError), std::move(logText)};
}

}  // namespace vantle
