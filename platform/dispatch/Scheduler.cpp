#include "platform/dispatch/Scheduler.h"

#include <unistd.h>

#include <utility>

namespace vantle::platform {

Scheduler::Scheduler() : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

Scheduler::~Scheduler() {
  thread_.request_stop();
  thread_.join();
}

void Scheduler::after(Clock::duration delay, Work work) {
  {
    const std::lock_guard lock(mutex_);
    items_.push(Item{Clock::now() + delay, nextOrder_++, std::move(work)});
  }
  changed_.notify_one();
}

Scheduler& Scheduler::global() {
  static Scheduler* const scheduler = new Scheduler;
  return *scheduler;
}

void Scheduler::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (items_.empty()) {
      changed_.wait(lock, stop, [this] { return !items_.empty(); });
      continue;
    }
    const Clock::time_point due = items_.top().due;
    if (Clock::now() < due) {
      // Wakes early when an earlier item arrives or the scheduler ends.
      changed_.wait_until(lock, stop, due, [this, due] { return items_.top().due < due; });
      continue;
    }
    // The queue's top is const; the item is taken out whole before its work runs.
    Work work = std::move(const_cast<Item&>(items_.top()).work);
    items_.pop();
    lock.unlock();
    work();
    work = nullptr;  // what the work holds goes before the lock is taken again
    lock.lock();
  }
}

void parkForever() {
  for (;;) ::pause();
}

}  // namespace vantle::platform
