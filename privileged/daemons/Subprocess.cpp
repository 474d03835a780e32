#include "privileged/daemons/Subprocess.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/posix/Posix.h"
#include "platform/process/Pipe.h"
#include "platform/process/Thread.h"

namespace vantle::Subprocess {
namespace {

using Clock = std::chrono::steady_clock;
namespace Posix = platform::Posix;

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Reads one pipe on a thread of its own until end of file, an error, or the moment
// the run gives it; the destructor makes sure the thread is gone.
class Reader {
 public:
  explicit Reader(platform::UniqueFd readEnd, OutputCallback onRead)
      : fd_(std::move(readEnd)), onRead_(std::move(onRead)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (thread_.joinable()) (void)dataBy(Clock::now());
  }

  [[nodiscard]] static platform::PosixResult<std::unique_ptr<Reader>> start(platform::UniqueFd readEnd,
                                                                           OutputCallback onRead) {
    auto reader = std::make_unique<Reader>(std::move(readEnd), std::move(onRead));
    Reader* self = reader.get();
    auto thread = platform::Thread::start(readerStackSize, [self] { self->loop(); });
    if (!thread) return std::unexpected(thread.error());
    reader->thread_ = std::move(*thread);
    return reader;
  }

  struct Kept {
    Bytes data;
    bool truncated = false;
  };

  // What was kept by the time of end of file, or by giveUpAt at the latest (one poll
  // interval later at most); the thread is joined and the descriptor closed. Called once.
  [[nodiscard]] Kept dataBy(Clock::time_point giveUpAt) {
    Kept kept;
    {
      std::unique_lock lock(mutex_);
      giveUpAt_ = giveUpAt;
      done_.wait(lock, [this] { return isDone_; });
      kept = Kept{std::move(data_), truncated_};
    }
    thread_.join();
    fd_.reset();
    return kept;
  }

 private:
  void loop() {
    std::vector<std::byte> buffer(readBufferSize);
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (giveUpAt_ && Clock::now() >= *giveUpAt_) break;
      }
      const auto ready = platform::waitForInput(fd_.borrow(), readerPollInterval);
      if (!ready) {
        if (ready.error().code() == EINTR) continue;
        break;
      }
      if (!*ready) continue;
      const auto count = Posix::readOnce(fd_.borrow(), buffer);
      if (!count) {
        if (count.error().code() == EINTR) continue;
        break;
      }
      if (*count == 0) break;
      const std::span<const std::byte> chunk(buffer.data(), *count);
      {
        const std::lock_guard lock(mutex_);
        keep(chunk);
      }
      if (onRead_) onRead_(chunk);
    }
    {
      const std::lock_guard lock(mutex_);
      isDone_ = true;
    }
    done_.notify_all();
  }

  // Appends what still fits under the limit; growth stops at the limit, not at the
  // double of it that a vector's own growth could reach.
  void keep(std::span<const std::byte> chunk) {
    const std::size_t fits = std::min(chunk.size(), outputLimit - data_.size());
    if (fits < chunk.size()) truncated_ = true;
    if (fits == 0) return;
    if (data_.capacity() - data_.size() < fits) {
      data_.reserve(std::min(outputLimit, std::max(2 * data_.capacity(), data_.size() + fits)));
    }
    data_.insert(data_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(fits));
  }

  platform::UniqueFd fd_;
  OutputCallback onRead_;
  std::mutex mutex_;
  std::condition_variable done_;
  Bytes data_;
  bool truncated_ = false;
  bool isDone_ = false;
  std::optional<Clock::time_point> giveUpAt_;
  platform::Thread thread_;
};

// What the waiting thread, the termination handler and the stop callback share.
struct Run {
  std::mutex mutex;
  std::condition_variable changed;
  bool hasEnded = false;
  bool cancelRequested = false;
  std::optional<Failure> failure;

  void end() {
    {
      const std::lock_guard lock(mutex);
      hasEnded = true;
    }
    changed.notify_all();
  }
  void requestCancel() {
    {
      const std::lock_guard lock(mutex);
      cancelRequested = true;
    }
    changed.notify_all();
  }
};

// The signals after the polite one, 2 s apart.
std::span<const int> escalation(bool interruptFirst) {
  static constexpr std::array<int, 1> afterTerminate{SIGKILL};
  static constexpr std::array<int, 2> afterInterrupt{SIGTERM, SIGKILL};
  if (interruptFirst) return afterInterrupt;
  return afterTerminate;
}

// Waits for the run to end, stopping the tool on a timeout or a cancellation and
// escalating while it does not stop. Each signal goes to the tool's whole process
// group, so nothing it started outlives the run; signals are sent with the run's lock
// released.
void waitForEnd(Run& run, platform::Process& process, const Request& request, Clock::time_point started) {
  const std::optional<Clock::time_point> limitAt =
      request.timeLimit ? std::optional(started + *request.timeLimit) : std::nullopt;
  const std::span<const int> further = escalation(request.interruptFirst);
  std::optional<Clock::time_point> nextStepAt;
  std::size_t step = 0;

  for (;;) {
    enum class Action { stop, escalate, giveUp } action = Action::stop;
    {
      std::unique_lock lock(run.mutex);
      for (;;) {
        if (run.hasEnded) return;
        const auto now = Clock::now();
        if (!run.failure && run.cancelRequested) {
          run.failure = Canceled{};
          action = Action::stop;
          break;
        }
        if (!run.failure && limitAt && now >= *limitAt) {
          run.failure = TimedOut{};
          action = Action::stop;
          break;
        }
        if (nextStepAt && now >= *nextStepAt) {
          action = step < further.size() ? Action::escalate : Action::giveUp;
          break;
        }
        const std::optional<Clock::time_point> wakeAt = run.failure ? nextStepAt : limitAt;
        if (wakeAt) {
          run.changed.wait_until(lock, *wakeAt);
        } else {
          run.changed.wait(lock);
        }
      }
      if (action == Action::giveUp) {
        // The tool outlived every signal: the run ends without it; its waiter reaps it later.
        run.hasEnded = true;
        return;
      }
    }
    switch (action) {
      case Action::stop:
        (void)process.stopGroup(request.interruptFirst ? SIGINT : SIGTERM);
        nextStepAt = Clock::now() + escalationInterval;
        break;
      case Action::escalate:
        if (process.isRunning()) {
          (void)process.stopGroup(further[step++]);
          nextStepAt = *nextStepAt + escalationInterval;
        } else {
          nextStepAt.reset();  // it ended; its termination handler ends the run
        }
        break;
      case Action::giveUp:
        break;
    }
  }
}

}  // namespace

std::string message(const Failure& failure) {
  return std::visit(
      Overloaded{
          [](const CouldNotStart& reason) { return reason.text; },
          [](const TimedOut&) { return std::string("The command did not answer in time, so Vantle ended it."); },
          [](const Canceled&) { return std::string("Stopped before it finished."); },
      },
      failure);
}

std::expected<Output, Failure> run(const Request& request, std::stop_token stop) {
  return run(request, std::move(stop), platform::launchProcess);
}

std::expected<Output, Failure> run(const Request& request, std::stop_token stop, const Launcher& launch) {
  if (stop.stop_requested()) return std::unexpected(Canceled{});
  const auto couldNotStart = [](const platform::PosixError& error) {
    return std::unexpected(Failure(CouldNotStart{error.description()}));
  };

  auto outputPipe = platform::makePipe();
  if (!outputPipe) return couldNotStart(outputPipe.error());
  std::optional<platform::Pipe> errorPipe;
  if (!request.mergeStandardError) {
    auto made = platform::makePipe();
    if (!made) return couldNotStart(made.error());
    errorPipe = std::move(*made);
  }

  // Readers start before the tool, so a tool never runs with a pipe nobody drains.
  auto outputReader = Reader::start(std::move(outputPipe->readEnd), request.onOutput);
  if (!outputReader) return couldNotStart(outputReader.error());
  std::unique_ptr<Reader> errorReader;
  if (errorPipe) {
    auto started = Reader::start(std::move(errorPipe->readEnd), request.onOutput);
    if (!started) return couldNotStart(started.error());
    errorReader = std::move(*started);
  }

  const auto state = std::make_shared<Run>();
  const std::weak_ptr<Run> weakState = state;
  platform::LaunchRequest launchRequest{
      .executable = request.executable,
      .arguments = request.arguments,
      .environment = request.environment,
      .standardOutput = outputPipe->writeEnd.borrow(),
      .standardError = errorPipe ? errorPipe->writeEnd.borrow() : outputPipe->writeEnd.borrow(),
  };
  auto launched = launch(launchRequest, [weakState] {
    if (const auto run = weakState.lock()) run->end();
  });
  const auto started = Clock::now();
  // Only the child may hold the write ends, or the readers would never see end of file.
  outputPipe->writeEnd.reset();
  if (errorPipe) errorPipe->writeEnd.reset();
  if (!launched) return couldNotStart(launched.error());
  platform::Process& process = **launched;

  {
    const std::stop_callback onStop(stop, [state] { state->requestCancel(); });
    waitForEnd(*state, process, request, started);
  }

  const auto giveUpAt = Clock::now() + outputGrace;
  Output output;
  auto keptOutput = (*outputReader)->dataBy(giveUpAt);
  output.standardOutput = std::move(keptOutput.data);
  output.standardOutputTruncated = keptOutput.truncated;
  if (errorReader) {
    auto keptError = errorReader->dataBy(giveUpAt);
    output.standardError = std::move(keptError.data);
    output.standardErrorTruncated = keptError.truncated;
  }

  std::optional<Failure> failure;
  {
    const std::lock_guard lock(state->mutex);
    failure = state->failure;
  }
  process.clearTerminationHandler();
  if (failure) return std::unexpected(std::move(*failure));
  output.status = process.terminationStatus();
  return output;
}

}  // namespace vantle::Subprocess
