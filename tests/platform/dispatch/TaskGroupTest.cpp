#include "platform/dispatch/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vantle::platform {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, TheGroupsEndStopsRunningTasksAndWaitsForThem) {
  std::atomic<bool> sawStop{false};
  std::promise<void> started;
  {
    TaskGroup group;
    group.start([&](std::stop_token stop) {
      started.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      sawStop = true;
    });
    started.get_future().wait();
    EXPECT_EQ(group.running(), 1u);
  }
  EXPECT_TRUE(sawStop);
}

TEST(TaskGroupTest, FinishedTasksAreNotCountedAndAreJoinedLater) {
  TaskGroup group;
  std::promise<void> done;
  group.start([&](std::stop_token) { done.set_value(); });
  done.get_future().wait();
  for (int i = 0; i < 5000 && group.running() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(group.running(), 0u);
  // A task may start another.
  std::promise<void> inner;
  group.start([&](std::stop_token) { group.start([&](std::stop_token) { inner.set_value(); }); });
  EXPECT_EQ(inner.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vantle::platform
