/*
 * Runs tasks on a bounded number of threads and reuses each thread for queued work. start either
 * opens a thread or appends to waiting_; work empties that queue from the group's threads. mutex_
 * guards the lists and busy_, while tasks run and threads are joined without it.
 */
#include "platform/dispatch/TaskGroup.h"

#include <algorithm>
#include <utility>

namespace vantle::platform {

TaskGroup::~TaskGroup() {
  std::list<Running> tasks;
  std::deque<Task> dropped;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    tasks.swap(tasks_);
    dropped.swap(waiting_);
  }
  dropped.clear();
  for (Running& task : tasks) task.thread.request_stop();
  // The jthreads join as the list goes.
}

void TaskGroup::work(Task task, const std::stop_token& stop) {
  for (;;) {
    task(stop);
    // What the task held goes before the next one runs.
    task = nullptr;
    const std::lock_guard lock(mutex_);
    if (ending_ || waiting_.empty()) {
      // Giving up the place under the same lock that saw the queue empty keeps start from queueing
      // a task no thread would fetch.
      --busy_;
      return;
    }
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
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
    if (busy_ >= concurrent_) {
      waiting_.push_back(std::move(task));
      return;
    }
    Running& entry = tasks_.emplace_back();
    try {
      entry.thread = std::jthread([this, task = std::move(task), done = entry.done](std::stop_token stop) mutable {
        work(std::move(task), stop);
        done->store(true);
      });
    } catch (...) {
      tasks_.pop_back();
      throw;
    }
    // The new thread cannot decrement this first, as work needs the lock held here.
    ++busy_;
  }
  // Joined outside the lock: each has returned or is about to.
}

std::size_t TaskGroup::running() const {
  const std::lock_guard lock(mutex_);
  return busy_ + waiting_.size();
}

}  // namespace vantle::platform
