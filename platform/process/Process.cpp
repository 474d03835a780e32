#include "platform/process/Process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/process/SpawnSettings.h"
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

  PosixResult<void> stopGroup(int number) override {
    // The waiter reaps under this lock, so while it is held the child is unreaped and its
    // group's id (its pid) belongs to no one else.
    const std::lock_guard lock(mutex_);
    if (exited_) return std::unexpected(PosixError(ESRCH));
    groupStopping_ = true;
    if (::kill(-pid_, number) != 0) return lastError();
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
    // Waiting without reaping leaves the child a zombie, which keeps its pid, the group's
    // id, from being reused until the reap below.
    const bool ended = waitFor(WEXITED | WNOWAIT).has_value();
    TerminationHandler handler;
    {
      const std::lock_guard lock(mutex_);
      // A group being stopped goes whole: once the child is reaped, what is left of its
      // group can no longer be told apart from a stranger that got the id.
      if (ended && groupStopping_) (void)::kill(-pid_, SIGKILL);
      exited_ = true;
      status_ = ended ? waitFor(WEXITED).value_or(-1) : -1;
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

  // The child's status once it has ended; nothing when it was reaped behind the waiter.
  [[nodiscard]] std::optional<int> waitFor(int options) const {
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, options) == 0) return info.si_status;
      if (errno != EINTR) return std::nullopt;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable handedOver_;
  Phase phase_ = Phase::starting;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool exited_ = false;
  bool groupStopping_ = false;
  int status_ = 0;
  TerminationHandler handler_;
};

}  // namespace

PosixResult<std::shared_ptr<Process>> launchProcess(const LaunchRequest& request,
                                                    Process::TerminationHandler onTermination) {
  auto settings = SpawnSettings::make({.standardOutput = request.standardOutput,
                                       .standardError = request.standardError,
                                       .group = SpawnGroup::newProcessGroup});
  if (!settings) return std::unexpected(settings.error());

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

  const auto spawned =
      settings->spawn(request.executable.c_str(), argv.data(), request.environment ? envp.data() : environ);
  if (!spawned) {
    process->abandon();
    waiter->join();
    return std::unexpected(spawned.error());
  }
  const pid_t pid = *spawned;

  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    // Only this process can reap its own child, so until then the id, and the group's,
    // is still that child's.
    const PosixError reason = PosixError::fromErrno();
    ::kill(-pid, SIGKILL);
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
