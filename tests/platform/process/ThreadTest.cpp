/*
 * Checks the stack size that threads started with Thread::start really get, and that destroying a
 * Thread waits for its body. The bodies write to locals of the test, which are read only after a
 * join or a destructor has waited.
 */
#include "platform/process/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

namespace vantle::platform {
namespace {

// Gives 0 if the attributes cannot be read, which fails the size checks rather than passing them.
std::size_t ownStackSize() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return size;
}

TEST(Thread, RunsTheBodyOnAStackOfTheRequestedSize) {
  std::size_t seen = 0;
  auto thread = Thread::start(262144, [&] { seen = ownStackSize(); });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  // Exactly the size in plain builds; thread sanitizers add room of their own. The
  // default would be the 8 MiB of the stack limit.
  EXPECT_GE(seen, 262144U);
  EXPECT_LT(seen, 1048576U);
  EXPECT_FALSE(thread->joinable());
}

TEST(Thread, RaisesATooSmallStackToTheSystemMinimum) {
  std::size_t seen = 0;
  auto thread = Thread::start(1, [&] { seen = ownStackSize(); });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_GE(seen, static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

TEST(Thread, DestructionWaitsForTheBody) {
  std::atomic<bool> finished = false;
  {
    auto thread = Thread::start(65536, [&] {
      ::usleep(100000);
      finished = true;
    });
    ASSERT_TRUE(thread.has_value());
    // The running thread now belongs to moved, so it is moved's destructor, at the closing brace,
    // that has to wait out the 100 ms.
    Thread moved = std::move(*thread);
    EXPECT_FALSE(thread->joinable());
    EXPECT_TRUE(moved.joinable());
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vantle::platform
