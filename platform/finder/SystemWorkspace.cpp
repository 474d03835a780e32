#include "platform/finder/SystemWorkspace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/PathText.h"

extern char** environ;

namespace vantle::platform {
namespace {

// A link that begins like an option would be read as one by the opener.
bool isSafeArgument(const std::string& link) { return !link.empty() && link.front() != '-'; }

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  // Zero or the error number of the step that failed.
  int prepare() {
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return e;
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return e;
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    return ::posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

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
  SpawnSetup setup;
  if (int e = setup.prepare()) return std::unexpected(PosixError(e));

  // A middle process starts the program and ends at once, so the program is
  // handed to init and never becomes this process's zombie. Everything the
  // middle process needs is made before the fork.
  const pid_t middle = ::fork();
  if (middle < 0) return lastError();
  if (middle == 0) {
    pid_t program = 0;
    const int error = ::posix_spawn(&program, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
    ::_exit(error == 0 ? 0 : (error & 0xFF));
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
