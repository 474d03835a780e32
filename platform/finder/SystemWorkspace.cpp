#include "platform/finder/SystemWorkspace.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/SpawnSettings.h"
#include "platform/text/PathText.h"

extern char** environ;

namespace vantle::platform {
namespace {

// A link that begins like an option would be read as one by the opener.
bool isSafeArgument(const std::string& link) { return !link.empty() && link.front() != '-'; }

}  // namespace

std::string SystemWorkspace::executableOfApplication(const std::string& applicationPath) {
  const std::string name = PathText::deletingPathExtension(PathText::lastPathComponent(applicationPath));
  return PathText::appendingPathComponent(applicationPath, "Contents/MacOS/" + name);
}

PosixResult<void> SystemWorkspace::launchDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || !arguments.front().starts_with('/')) return std::unexpected(PosixError(EINVAL));
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto settings = SpawnSettings::make({.group = SpawnGroup::newSession});
  if (!settings) return std::unexpected(settings.error());

  // A middle process starts the program and ends at once, so the program is
  // handed to init and never becomes this process's zombie. Everything the
  // middle process needs is made before the fork.
  const pid_t middle = ::fork();
  if (middle < 0) return lastError();
  if (middle == 0) {
    const auto program = settings->spawn(argv[0], argv.data(), environ);
    ::_exit(program ? 0 : (program.error().code() & 0xFF));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return lastError();
  }
  if (!WIFEXITED(status)) return std::unexpected(PosixError(ECHILD));
  if (WEXITSTATUS(status) != 0) return std::unexpected(PosixError(WEXITSTATUS(status)));
  return {};
}

bool SystemWorkspace::openURL(const std::string& link) {
  if (!isSafeArgument(link)) return false;
  return launchDetached({schemeHandler_, link}).has_value();
}

bool SystemWorkspace::openURLs(std::span<const std::string> links, const std::string& applicationPath) {
  if (links.empty() || !applicationPath.starts_with('/')) return false;
  std::vector<std::string> arguments{executableOfApplication(applicationPath)};
  for (const std::string& link : links) {
    if (!isSafeArgument(link)) return false;
    arguments.push_back(link);
  }
  return launchDetached(arguments).has_value();
}

}  // namespace vantle::platform
