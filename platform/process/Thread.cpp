/*
 * Runs a std::function on a pthread and tracks who still has to join or detach it. Thread::start
 * sets started_, while joining, detaching and moving from an object clear it, so a thread is
 * waited for or let go just once and later calls do nothing.
 */
#include "platform/process/Thread.h"

#include <climits>
#include <memory>
#include <utility>

namespace vantle::platform {
namespace {

void* runBody(void* argument) {
  // Takes the body back from the raw pointer, so it and its captures are destroyed on this thread
  // once it returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The old handle would be lost by the assignment, so this blocks until the old thread's body
    // has returned.
    if (started_) join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (started_) join();
}

PosixResult<Thread> Thread::start(std::size_t stackSize, std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) return std::unexpected(PosixError(error));
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const std::size_t size = stackSize < minimum ? minimum : stackSize;
  int error = ::pthread_attr_setstacksize(&attributes, size);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  Thread thread;
  // Until creation succeeds, owned still holds the body, so a failure here or in setting the stack
  // size frees it.
  if (error == 0) error = ::pthread_create(&thread.handle_, &attributes, runBody, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(PosixError(error));
  owned.release();  // the new thread owns the body now
  thread.started_ = true;
  return thread;
}

void Thread::join() {
  if (!std::exchange(started_, false)) return;
  ::pthread_join(handle_, nullptr);
}

void Thread::detach() {
  if (!std::exchange(started_, false)) return;
  ::pthread_detach(handle_);
}

}  // namespace vantle::platform
