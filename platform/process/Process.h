#pragma once

// Starting a child program, the stand-in for the platform's task object: posix_spawn
// with a fixed argument vector, standard input from /dev/null, the two given
// descriptors as standard output and error and no other descriptor inherited, and a
// pidfd for signalling and reaping, so a signal can never reach a recycled process id.
// Each child leads a process group of its own, so that it can be stopped together with
// whatever it starts.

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
// kernel never reaps a child behind the waiter. The waiter must be the child's only
// reaper: code that ignores SIGCHLD again while a child runs, or reaps children it did
// not start (waitpid(-1)), loses the status and frees the group's id behind stopGroup.
class Process {
 public:
  using TerminationHandler = std::function<void()>;

  virtual ~Process() = default;

  // True until the child has ended and been reaped.
  [[nodiscard]] virtual bool isRunning() const = 0;
  // The exit status of a child that exited, the signal number of one a signal ended;
  // 0 while it runs, -1 when something else reaped it.
  [[nodiscard]] virtual int terminationStatus() const = 0;
  // ESRCH once the child has been reaped; never reaches any other process.
  [[nodiscard]] virtual PosixResult<void> signal(int number) = 0;
  // Sends the signal to the child's whole process group: the child and whatever it
  // started that stayed in the group. From then on the group is being stopped: when the
  // child ends, what is left of the group gets SIGKILL just before the child is reaped,
  // the last moment its group's id is certain not to be reused. ESRCH once the child has
  // been reaped; never reaches any other group.
  [[nodiscard]] virtual PosixResult<void> stopGroup(int number) = 0;
  // A handler already being called runs on; later the waiter calls nothing.
  virtual void clearTerminationHandler() = 0;
  [[nodiscard]] virtual pid_t identifier() const = 0;
};

// Starts the child. On failure nothing is left running and the error is the reason
// (ENOENT, EACCES, ENOEXEC, or a resource shortage of this process).
[[nodiscard]] PosixResult<std::shared_ptr<Process>> launchProcess(const LaunchRequest& request,
                                                                  Process::TerminationHandler onTermination);

}  // namespace vantle::platform
