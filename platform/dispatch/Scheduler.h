#pragma once

// The stand-in for the platform's global queues with delayed execution: one thread runs
// work items one after another, each once its delay has passed on the monotonic clock
// (a wall-clock change never moves an item). Items due at the same moment run in the
// order they were scheduled. Work must not block for long: it holds up every later item.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace vantle::platform {

class Scheduler {
 public:
  using Work = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Starts the scheduler's thread.
  Scheduler();
  // Drops the items not yet due and waits for a running one to return. Must not be called
  // from a work item.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs work once, on the scheduler's thread, no earlier than delay from now. A negative
  // or zero delay runs it as soon as the items before it are done. Any thread may call.
  void after(Clock::duration delay, Work work);

  // The process's default queue, made on first use and never destroyed, so that an item
  // may still run while the process exits.
  [[nodiscard]] static Scheduler& global();

 private:
  struct Item {
    Clock::time_point due;
    std::uint64_t order;
    Work work;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::priority_queue<Item, std::vector<Item>, Later> items_;
  std::uint64_t nextOrder_ = 0;
  std::jthread thread_;  // last: it starts once everything above is built
};

// The main dispatch loop of a daemon: the calling thread waits for good. The process ends
// only through exit from another thread or a signal.
[[noreturn]] void parkForever();

}  // namespace vantle::platform
