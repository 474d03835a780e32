#pragma once

// A program a test starts for its exit status alone: its output thrown away, an empty
// environment unless given one. Waiting gives up after a limit and then kills it, so that
// a program that hangs fails the test instead of stopping the run.

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/Posix.h"
#include "platform/process/Process.h"

namespace vantle::testing {

class QuietProcess {
 public:
  QuietProcess(const std::string& program, std::vector<std::string> arguments,
               std::map<std::string, std::string> environment = {}) {
    const auto output = platform::Posix::open("/dev/null", O_WRONLY);
    if (!output) return;
    auto launched = platform::launchProcess({.executable = program,
                                             .arguments = std::move(arguments),
                                             .environment = std::move(environment),
                                             .standardOutput = output->borrow(),
                                             .standardError = output->borrow()},
                                            [ending = ending_] {
                                              const std::lock_guard lock(ending->mutex);
                                              ending->done = true;
                                              ending->ended.notify_all();
                                            });
    if (launched) process_ = std::move(*launched);
  }
  QuietProcess(const QuietProcess&) = delete;
  QuietProcess& operator=(const QuietProcess&) = delete;

  [[nodiscard]] bool started() const { return process_ != nullptr; }
  [[nodiscard]] pid_t identifier() const { return process_->identifier(); }

  // Whether it started and ended within limit; killed when it did not end.
  [[nodiscard]] bool endsWithin(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!process_) return false;
    std::unique_lock lock(ending_->mutex);
    if (ending_->ended.wait_for(lock, limit, [this] { return ending_->done; })) return true;
    (void)process_->signal(SIGKILL);
    return false;
  }

  // Its exit status; -1 when it did not start, or did not end within limit.
  [[nodiscard]] int exitStatus(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return endsWithin(limit) ? process_->terminationStatus() : -1;
  }

 private:
  // Shared with the termination handler, which may run after this object is gone.
  struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
  std::shared_ptr<platform::Process> process_;
};

}  // namespace vantle::testing
