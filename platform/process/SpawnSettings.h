#pragma once

// The one way this program starts another: posix_spawn with settings built in full
// before the start, every step of building them reported as an error value. Whatever
// this process has set up, the child gets standard input from /dev/null, the chosen
// standard output and error (or this process's own), no other descriptor (close-on-exec
// or not), an empty signal mask and the default disposition of every signal.

#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform {

// Where the child stands for job control and terminal signals.
enum class SpawnGroup {
  inherited,        // this process's group and session
  newProcessGroup,  // a group of its own that it leads: the group's id is the child's pid
  newSession,       // a session of its own, which no terminal of this process reaches
};

struct SpawnOptions {
  // The child's standard output and error; absent, this process's own. Both may be the
  // same descriptor, and either may be one of this process's standard descriptors.
  std::optional<BorrowedFd> standardOutput{};
  std::optional<BorrowedFd> standardError{};
  SpawnGroup group = SpawnGroup::inherited;
};

class SpawnSettings {
 public:
  // Builds the settings. Also makes sure that this process's children leave their exit
  // status to be collected: a SIGCHLD disposition of SIG_IGN (which a daemon inherits
  // from whoever started it) is set back to the default, and SA_NOCLDWAIT is cleared,
  // an installed handler staying installed. Either would let the kernel reap every
  // child the moment it ends and lose its status. The output descriptors are used at
  // spawn, so they must stay open until then.
  [[nodiscard]] static PosixResult<SpawnSettings> make(const SpawnOptions& options);

  SpawnSettings(SpawnSettings&&) noexcept;
  SpawnSettings& operator=(SpawnSettings&&) noexcept;
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings();

  // Starts executable (a file location, never searched for) with argv (argv[0] first,
  // null-terminated) and envp as the whole environment. The error is the reason the
  // program could not be started, exec failing included (ENOENT, EACCES, ENOEXEC);
  // then nothing runs. Allocates nothing, so a child forked from a threaded process may
  // call it.
  [[nodiscard]] PosixResult<pid_t> spawn(const char* executable, char* const argv[], char* const envp[]) const;

 private:
  struct Native;
  explicit SpawnSettings(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace vantle::platform
