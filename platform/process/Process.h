#pragma once

// Starting a child program, the stand-in for the platform's task object: posix_spawn
// with a fixed argument vector, standard input from /dev/null, the two given
// descriptors as standard output and error and no other descriptor inherited, and a
// pidfd for signalling and reaping, so a signal can never reach a recycled process id.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform {

struct LaunchRequest {
  std::string executable{};             // absolute path; no search, no shell
  std::vector<std::string> arguments{}; // after argv[0], which is the executable path
  // The child's whole environment; when absent it inherits this process's.
  std::optional<std::map<std::string, std::string>> environment{};
  BorrowedFd standardOutput{-1};
  BorrowedFd standardError{-1};         // may be the same descriptor as standardOutput
};

// One started child. A waiter thread of its own reaps it as soon as it ends and then
// calls the termination handler once, on that thread, with no lock held. The waiter
// keeps the object alive until then, so a child that outlives every other owner is
// still reaped when it ends; no zombie is left behind. The status is the child's real
// one whatever signal dispositions this process inherited: each launch first sets an
// ignored SIGCHLD back to its default and clears SA_NOCLDWAIT (SpawnSettings), so the
// kernel never reaps a child behind the waiter. Code that ignores SIGCHLD again while
// a child runs, or reaps children it did not start (waitpid(-1)), loses that status.
class Process {
 public:
  using TerminationHandler = std::function<void()>;

  virtual ~Process() = default;

  // True until the child has ended and been reaped.
  [[nodiscard]] virtual bool isRunning() const = 0;
  // The exit status of a child that exited, the signal number of one a signal ended;
  // 0 while it runs.
  [[nodiscard]] virtual int terminationStatus() const = 0;
  // ESRCH once the child has been reaped; never reaches any other process.
  [[nodiscard]] virtual PosixResult<void> signal(int number) = 0;
  // A handler already being called runs on; later the waiter calls nothing.
  virtual void clearTerminationHandler() = 0;
  [[nodiscard]] virtual pid_t identifier() const = 0;
};

// Starts the child. On failure nothing is left running and the error is the reason
// (ENOENT, EACCES, ENOEXEC, or a resource shortage of this process).
[[nodiscard]] PosixResult<std::shared_ptr<Process>> launchProcess(const LaunchRequest& request,
                                                                  Process::TerminationHandler onTermination);

}  // namespace vantle::platform
