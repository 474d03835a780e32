/*
 * Checks delayed work that runs while the test thread only waits. Items are handed over with a
 * delay, run in the order they fall due, and report back through promises, whose bounded waits
 * turn a lost item into a failure instead of a hang. Work may itself schedule more, and destroying
 * the scheduler discards what is not yet due.
 */
#include "platform/dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle::platform {
namespace {

using namespace std::chrono_literals;

TEST(SchedulerTest, RunsItemsInTheOrderTheyFallDueNotTheOrderTheyCame) {
  Scheduler scheduler;
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  const auto note = [&](int value) {
    const std::lock_guard lock(mutex);
    order.push_back(value);
  };
  scheduler.after(60ms, [&] {
    note(3);
    last.set_value();
  });
  scheduler.after(30ms, [&] { note(2); });
  scheduler.after(0ms, [&] { note(1); });
  scheduler.after(30ms, [&] { note(22); });  // same moment later: after the first of that moment
  // Item 3 is noted before the promise is set and falls due last, so once the wait succeeds the
  // vector can be read without the mutex.
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
}

TEST(SchedulerTest, NeverRunsAnItemBeforeItsDelay) {
  Scheduler scheduler;
  std::promise<Scheduler::Clock::time_point> ran;
  // Taken before the call to after(), so time spent in scheduling can only lengthen the measured
  // gap and never make a correct run look early.
  const auto scheduled = Scheduler::Clock::now();
  scheduler.after(40ms, [&] { ran.set_value(Scheduler::Clock::now()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_GE(future.get() - scheduled, 40ms);
}

TEST(SchedulerTest, AnEarlierItemArrivingWhileOneWaitsRunsFirst) {
  Scheduler scheduler;
  std::promise<void> early;
  std::atomic<bool> lateRan{false};
  scheduler.after(10s, [&] { lateRan = true; });
  scheduler.after(1ms, [&] { early.set_value(); });
  // The 5 s limit is shorter than the 10 s item's delay, so a scheduler that slept through to the
  // older item would fail here.
  EXPECT_EQ(early.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(lateRan);
}

// Work scheduled from work runs too, and the scheduler's end drops what is not yet due.
TEST(SchedulerTest, WorkMayScheduleMoreAndPendingItemsAreDroppedAtTheEnd) {
  // Declared outside the block so that they outlive the scheduler whose work refers to them.
  std::promise<void> second;
  std::atomic<int> dropped{0};
  {
    Scheduler scheduler;
    scheduler.after(0ms, [&] { scheduler.after(0ms, [&] { second.set_value(); }); });
    ASSERT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
    scheduler.after(1h, [&] { ++dropped; });
  }
  EXPECT_EQ(dropped, 0);
}

}  // namespace
}  // namespace vantle::platform
