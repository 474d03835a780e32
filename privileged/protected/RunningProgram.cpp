/*
 * Turns the platform layer's raw executable path for a process into decoded text, or none.
 */
#include "privileged/protected/RunningProgram.h"

#include "platform/posix/Posix.h"
#include "platform/text/Text.h"

namespace vantle::RunningProgram {

std::optional<std::string> executablePath(pid_t process) {
  auto path = platform::Posix::executablePath(process);
  // An empty answer counts as a failed lookup.
  if (!path || path->empty()) return std::nullopt;
  return platform::Text::decodeUtf8(*path);
}

}  // namespace vantle::RunningProgram
