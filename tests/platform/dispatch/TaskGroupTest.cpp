/*
 * Checks a group that runs tasks on other threads, at most a given number at once, with the rest
 * waiting in line. Each task receives a stop token; the group's end requests a stop, waits for
 * tasks already running and discards those still in line. running() counts waiting tasks as well
 * as active ones. Promises and polling hold the test thread until a task has reached the state
 * being checked.
 */
#include "platform/dispatch/TaskGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>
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
      // Set after the loop has seen the stop, so finding it true past the block shows that the
      // group's end waited for the task to return.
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
  // The promise is set from inside the task, which may still be counted for a moment afterwards.
  // Polling allows about 5 s for the count to fall to zero.
  for (int i = 0; i < 5000 && group.running() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(group.running(), 0u);
  // A task may start another.
  std::promise<void> inner;
  group.start([&](std::stop_token) { group.start([&](std::stop_token) { inner.set_value(); }); });
  EXPECT_EQ(inner.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskGroupTest, AGroupRunsAtMostItsLimitAtOnceAndEveryTaskOnceInTheOrderStarted) {
  std::mutex mutex;
  int running = 0;
  int most = 0;
  std::vector<int> order;
  std::promise<void> all;
  constexpr int tasks = 40;
  {
    TaskGroup group(3);
    for (int i = 0; i < tasks; ++i) {
      group.start([&, i](std::stop_token) {
        {
          const std::lock_guard lock(mutex);
          // The count and its peak change under one lock, so the peak is exact.
          most = std::max(most, ++running);
          order.push_back(i);
        }
        // Keeps a place occupied long enough for tasks to overlap; the later check expects the
        // peak to reach 3, not merely stay below it.
        std::this_thread::sleep_for(2ms);
        const std::lock_guard lock(mutex);
        --running;
        // True just once: every task has noted itself and the last one is leaving. Without the
        // size test, a lull with no task running could set the promise early, and a second
        // set_value would throw.
        if (static_cast<int>(order.size()) == tasks && running == 0) all.set_value();
      });
    }
    EXPECT_LE(group.running(), static_cast<std::size_t>(tasks));
    EXPECT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
  }
  EXPECT_EQ(most, 3);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks));
  // With one place, the line is left in the order it was joined: tasks leaving it
  // together could note themselves in either order, one at a time cannot.
  std::vector<int> oneByOne;
  {
    // The group's end drops tasks still in line, so the block must poll running() down to zero
    // before it closes.
    TaskGroup group(1);
    for (int i = 0; i < 10; ++i) {
      group.start([&, i](std::stop_token) {
        const std::lock_guard lock(mutex);
        oneByOne.push_back(i);
      });
    }
    while (group.running() > 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(oneByOne, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(TaskGroupTest, TasksStillWaitingWhenTheGroupEndsNeverRunAndLetGoOfWhatTheyHold) {
  auto held = std::make_shared<int>(0);
  std::promise<void> started;
  std::atomic<int> ran{0};
  {
    TaskGroup group(1);
    group.start([&](std::stop_token stop) {
      started.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    started.get_future().wait();
    group.start([&, held](std::stop_token) { ++ran; });
    EXPECT_EQ(group.running(), 2u);
    // One reference is the test's own and the other sits in the waiting task's capture. The count
    // falling back to 1 after the block shows that the task was destroyed, not just skipped.
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace vantle::platform
