#pragma once

// Background tasks, each a std::jthread of its own whose stop token is its cancellation.
// A task that has finished is joined at the next start or when the group ends, so a
// long-lived group holds threads only for the tasks still running.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantle::platform {

class TaskGroup {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskGroup() = default;
  // Asks every task still running to stop and waits for each to return. Must not be
  // called from one of the group's tasks.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs the task on a new thread. Any thread may call, a task of the group included.
  // Throws std::system_error when no thread can be had; nothing runs then.
  void start(Task task);

  // How many tasks have not returned yet.
  [[nodiscard]] std::size_t running() const;

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  std::list<Running> tasks_;
};

}  // namespace vantle::platform
