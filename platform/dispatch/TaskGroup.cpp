#include "platform/dispatch/TaskGroup.h"

#include <algorithm>
#include <utility>

namespace vantle::platform {

TaskGroup::~TaskGroup() {
  std::list<Running> tasks;
  {
    const std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Running& task : tasks) task.thread.request_stop();
  // The jthreads join as the list goes.
}

void TaskGroup::start(Task task) {
  std::list<Running> finished;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    Running& entry = tasks_.emplace_back();
    try {
      entry.thread = std::jthread([task = std::move(task), done = entry.done](std::stop_token stop) {
        task(std::move(stop));
        done->store(true);
      });
    } catch (...) {
      tasks_.pop_back();
      throw;
    }
  }
  // Joined outside the lock: each has returned or is about to.
}

std::size_t TaskGroup::running() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const Running& task) { return !task.done->load(); }));
}

}  // namespace vantle::platform
