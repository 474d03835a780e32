#pragma once

// A thread with a stack size of the caller's choosing, which std::thread cannot set.

#include <cstddef>
#include <functional>

#include <pthread.h>

#include "platform/posix/PosixError.h"

namespace vantle::platform {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread that is still joinable, so a thread never outlives its owner unseen.
  ~Thread();

  // Runs body on a new thread whose stack is stackSize bytes (raised to the system's
  // minimum). Nothing runs when starting fails.
  [[nodiscard]] static PosixResult<Thread> start(std::size_t stackSize, std::function<void()> body);

  [[nodiscard]] bool joinable() const { return started_; }
  // Waits for the body to return.
  void join();
  // Lets the thread run on by itself; its resources go when the body returns.
  void detach();

 private:
  pthread_t handle_{};
  bool started_ = false;
};

}  // namespace vantle::platform
