/*
 * Prepares everything posix_spawn needs in one step and starts the child in another.
 * SpawnSettings::make first corrects the process-wide SIGCHLD disposition, then fills a heap-held
 * Native with file actions and attributes. Native marks each of the two C objects once it is
 * initialised, so an early return destroys just those that exist. SpawnSettings::spawn only reads
 * that state, so one object can start several children as long as the output descriptors stay
 * open.
 */
#include "platform/process/SpawnSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace vantle::platform {

struct SpawnSettings::Native {
  Native() = default;
  // A copy would destroy the same C objects a second time.
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (actionsReady) ::posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) ::posix_spawnattr_destroy(&attributes);
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actionsReady = false;
  bool attributesReady = false;
  // Copies of the caller's output descriptors that had numbers 0 to 2, kept until the spawn.
  UniqueFd liftedOutput;
  UniqueFd liftedError;
};

namespace {

// Runs on every make, not once: a program that ignores SIGCHLD later is mended again.
// Concurrent calls all write the same disposition, so no lock is needed among them.
PosixResult<void> keepChildStatuses() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return lastError();
  const bool ignored = current.sa_handler == SIG_IGN;
  if (!ignored && (current.sa_flags & SA_NOCLDWAIT) == 0) return {};
  // Starting from the current action keeps the signal mask, the other flags and an installed
  // handler as they are; only what discards exit statuses changes.
  struct sigaction kept = current;
  if (ignored) kept.sa_handler = SIG_DFL;
  kept.sa_flags &= ~SA_NOCLDWAIT;
  if (::sigaction(SIGCHLD, &kept, nullptr) != 0) return lastError();
  return {};
}

// Descriptors 0 to 2 are overwritten by the child's own standard descriptors before
// they are copied, so a caller's descriptor in that range is first moved above it.
PosixResult<int> liftedAboveStandard(BorrowedFd fd, UniqueFd& copy) {
  // A descriptor above 2 is used directly and copy stays empty. For the rest F_DUPFD_CLOEXEC picks
  // the lowest free number from 3 up, and copy owns the result. A negative descriptor takes that
  // path too and fails with EBADF.
  if (fd.get() > STDERR_FILENO) return fd.get();
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return lastError();
  copy.reset(lifted);
  return lifted;
}

// posix_spawn ignores a mask, default set or group stored in the attributes unless the matching
// flag is set, so a new setting needs its flag here as well.
short flagsFor(SpawnGroup group) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  switch (group) {
    case SpawnGroup::inherited:
      break;
    case SpawnGroup::newProcessGroup:
      flags |= POSIX_SPAWN_SETPGROUP;
      break;
    case SpawnGroup::newSession:
      flags |= POSIX_SPAWN_SETSID;
      break;
  }
  return flags;
}

}  // namespace

SpawnSettings::SpawnSettings(std::unique_ptr<Native> native) : native_(std::move(native)) {}
// The move operations and the destructor are defined here, not in the header, because unique_ptr
// can delete a Native only where that type is complete.
SpawnSettings::SpawnSettings(SpawnSettings&&) noexcept = default;
SpawnSettings& SpawnSettings::operator=(SpawnSettings&&) noexcept = default;
SpawnSettings::~SpawnSettings() = default;

PosixResult<SpawnSettings> SpawnSettings::make(const SpawnOptions& options) {
  if (auto kept = keepChildStatuses(); !kept) return std::unexpected(kept.error());

  auto native = std::make_unique<Native>();
  const auto failed = [](int error) { return std::unexpected(PosixError(error)); };
  if (const int error = ::posix_spawn_file_actions_init(&native->actions); error != 0) return failed(error);
  native->actionsReady = true;
  if (const int error = ::posix_spawnattr_init(&native->attributes); error != 0) return failed(error);
  native->attributesReady = true;

  // An output left empty gets no dup2 below, so the child inherits that descriptor number as it
  // is.
  std::optional<int> output;
  std::optional<int> error;
  if (options.standardOutput) {
    auto lifted = liftedAboveStandard(*options.standardOutput, native->liftedOutput);
    if (!lifted) return std::unexpected(lifted.error());
    output = *lifted;
  }
  if (options.standardError) {
    auto lifted = liftedAboveStandard(*options.standardError, native->liftedError);
    if (!lifted) return std::unexpected(lifted.error());
    error = *lifted;
  }

  posix_spawn_file_actions_t* const actions = &native->actions;
  // The child carries out these actions in the order they are added. Suppose the caller swaps its
  // own streams, output 2 and error 1: without lifting, the first dup2 would overwrite 1 before
  // the second copies it. Lifted to, say, 5 and 6, both sources survive until the closefrom, which
  // must come last because it closes them.
  int result = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (result == 0 && output) result = ::posix_spawn_file_actions_adddup2(actions, *output, STDOUT_FILENO);
  if (result == 0 && error) result = ::posix_spawn_file_actions_adddup2(actions, *error, STDERR_FILENO);
  if (result == 0) result = ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

  posix_spawnattr_t* const attributes = &native->attributes;
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  if (result == 0) result = ::posix_spawnattr_setsigmask(attributes, &none);
  if (result == 0) result = ::posix_spawnattr_setsigdefault(attributes, &all);
  // Group 0: the child's own pid becomes its group's id.
  if (result == 0 && options.group == SpawnGroup::newProcessGroup) result = ::posix_spawnattr_setpgroup(attributes, 0);
  if (result == 0) result = ::posix_spawnattr_setflags(attributes, flagsFor(options.group));
  // These calls return their error number instead of setting errno. The first nonzero result skips
  // the remaining steps and is reported here.
  if (result != 0) return failed(result);

  return SpawnSettings(std::move(native));
}

PosixResult<pid_t> SpawnSettings::spawn(const char* executable, char* const argv[], char* const envp[]) const {
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, executable, &native_->actions, &native_->attributes, argv, envp);
  if (error != 0) return std::unexpected(PosixError(error));
  return pid;
}

}  // namespace vantle::platform
