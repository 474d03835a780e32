#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/process/Thread.h"

extern char** environ;

namespace vantle::platform {
namespace {

constexpr std::size_t kWaiterStack = 262144;

// Debian 12's <sys/pidfd.h> declares these without C linkage, so they are called directly.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int sendSignal(int pidfd, int number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0U));
}

class SpawnedProcess final : public Process {
 public:
  explicit SpawnedProcess(TerminationHandler onTermination) : handler_(std::move(onTermination)) {}

  bool isRunning() const override {
    const std::lock_guard lock(mutex_);
    return phase_ == Phase::watching && !exited_;
  }

  int terminationStatus() const override {
    const std::lock_guard lock(mutex_);
    return status_;
  }

  PosixResult<void> signal(int number) override {
    // The pidfd is set before the object is shared and never changes afterwards.
    if (sendSignal(pidfd_.get(), number) != 0) return lastError();
    return {};
  }

  void clearTerminationHandler() override {
    const std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

  pid_t identifier() const override { return pid_; }

  // The waiter thread's body: wait for the hand-over, then reap and report.
  void watch() {
    {
      std::unique_lock lock(mutex_);
      handedOver_.wait(lock, [this] { return phase_ != Phase::starting; });
      if (phase_ == Phase::abandoned) return;
    }
    siginfo_t info{};
    int status = -1;
    for (;;) {
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) {
        status = info.si_status;
        break;
      }
      // Anything but EINTR means the child is gone already (ECHILD): nothing left to wait for.
      if (errno != EINTR) break;
    }
    TerminationHandler handler;
    {
      const std::lock_guard lock(mutex_);
      exited_ = true;
      status_ = status;
      handler = std::exchange(handler_, nullptr);
    }
    if (handler) handler();
  }

  void handOver(pid_t pid, UniqueFd pidfd) {
    {
      const std::lock_guard lock(mutex_);
      pid_ = pid;
      pidfd_ = std::move(pidfd);
      phase_ = Phase::watching;
    }
    handedOver_.notify_all();
  }

  void abandon() {
    {
      const std::lock_guard lock(mutex_);
      phase_ = Phase::abandoned;
    }
    handedOver_.notify_all();
  }

 private:
  enum class Phase { starting, watching, abandoned };

  mutable std::mutex mutex_;
  std::condition_variable handedOver_;
  Phase phase_ = Phase::starting;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool exited_ = false;
  int status_ = 0;
  TerminationHandler handler_;
};

// Descriptors 0 to 2 would be overwritten by the child's own standard descriptors
// before being copied, so a caller's descriptor in that range is first moved above it.
PosixResult<UniqueFd> liftedAboveStandard(BorrowedFd fd) {
  if (fd.get() > STDERR_FILENO) return UniqueFd();
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return lastError();
  return UniqueFd(lifted);
}

class SpawnSettings {
 public:
  SpawnSettings() {
    actionsError_ = ::posix_spawn_file_actions_init(&actions_);
    attributesError_ = ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    if (actionsError_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributesError_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Standard input from /dev/null, the given output descriptors, nothing else open;
  // an empty signal mask and default dispositions, whatever this process set up.
  int prepare(int output, int error) {
    if (actionsError_ != 0) return actionsError_;
    if (attributesError_ != 0) return attributesError_;
    int result = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (result == 0) result = ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    if (result == 0) result = ::posix_spawn_file_actions_adddup2(&actions_, error, STDERR_FILENO);
    if (result == 0) result = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    if (result == 0) result = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (result == 0) result = ::posix_spawnattr_setsigdefault(&attributes_, &all);
    if (result == 0) result = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return result;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  int actionsError_ = 0;
  int attributesError_ = 0;
};

}  // namespace

PosixResult<std::shared_ptr<Process>> launchProcess(const LaunchRequest& request,
                                                    Process::TerminationHandler onTermination) {
  auto liftedOutput = liftedAboveStandard(request.standardOutput);
  if (!liftedOutput) return std::unexpected(liftedOutput.error());
  auto liftedError = liftedAboveStandard(request.standardError);
  if (!liftedError) return std::unexpected(liftedError.error());
  const int output = liftedOutput->valid() ? liftedOutput->get() : request.standardOutput.get();
  const int error = liftedError->valid() ? liftedError->get() : request.standardError.get();

  SpawnSettings settings;
  if (const int result = settings.prepare(output, error); result != 0) return std::unexpected(PosixError(result));

  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(request.arguments.size() + 1);
  argumentTexts.push_back(request.executable);
  argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentTexts;
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& [name, value] : *request.environment) environmentTexts.push_back(name + "=" + value);
    for (std::string& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }

  // The waiter starts before the child, so a child never exists without one.
  auto process = std::make_shared<SpawnedProcess>(std::move(onTermination));
  auto waiter = Thread::start(kWaiterStack, [process] { process->watch(); });
  if (!waiter) return std::unexpected(waiter.error());

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, request.executable.c_str(), settings.actions(), settings.attributes(),
                                    argv.data(), request.environment ? envp.data() : environ);
  if (spawned != 0) {
    process->abandon();
    waiter->join();
    return std::unexpected(PosixError(spawned));
  }

  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    // Only this process can reap its own child, so the id is still that child's.
    const PosixError reason = PosixError::fromErrno();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process->abandon();
    waiter->join();
    return std::unexpected(reason);
  }
  process->handOver(pid, UniqueFd(pidfd));
  waiter->detach();
  return process;
}

}  // namespace vantle::platform
