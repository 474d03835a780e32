#pragma once

// Runs a test body on a thread with a stack as small as the smallest the project starts
// (the subprocess readers and the process waiter take 256 KiB). A body that needs more
// overflows the stack and takes the test program down, which is the failure shown.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace vantle::testing {

inline constexpr std::size_t smallestThreadStack = 256 * 1024;

// Whether the thread could be started; the body has run when it returns true.
inline bool runOnSmallStack(const std::function<void()>& body, std::size_t stackSize = smallestThreadStack) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  const bool sized = ::pthread_attr_setstacksize(&attributes, stackSize) == 0;
  pthread_t thread{};
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const bool started =
      sized && ::pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) == 0;
  ::pthread_attr_destroy(&attributes);
  return started && ::pthread_join(thread, nullptr) == 0;
}

}  // namespace vantle::testing
