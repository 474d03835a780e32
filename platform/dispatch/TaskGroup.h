#pragma once

// Background tasks, each run on a std::jthread whose stop token is its cancellation. A
// group may run only so many tasks at once: a task started beyond that waits in line,
// in the order started, and runs on the thread of a task that has returned. A task that
// has finished is joined at the next start or when the group ends, so a long-lived group
// holds threads only for the tasks still running.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantle::platform {

class TaskGroup {
 public:
  using Task = std::function<void(std::stop_token)>;

  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  explicit TaskGroup(std::size_t concurrent = unlimited) : concurrent_(concurrent == 0 ? 1 : concurrent) {}
  // Drops the tasks still waiting (they never run, and what they hold is let go), asks
  // every task still running to stop and waits for each to return. Must not be called
  // from one of the group's tasks.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs the task on a new thread, or queues it when as many as the group allows are
  // running. Any thread may call, a task of the group included. Throws std::system_error
  // when no thread can be had; nothing runs then.
  void start(Task task);

  // How many tasks have not returned yet, those waiting included.
  [[nodiscard]] std::size_t running() const;

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };

  // Runs the task, then the waiting ones while there are any; on a thread of the group.
  void work(Task task, const std::stop_token& stop);

  const std::size_t concurrent_;
  mutable std::mutex mutex_;
  std::list<Running> tasks_;
  std::deque<Task> waiting_;
  std::size_t busy_ = 0;  // threads with a task in hand
  bool ending_ = false;
};

}  // namespace vantle::platform
