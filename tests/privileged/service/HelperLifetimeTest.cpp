/*
 * Checks when a helper process gives up waiting and exits: thirty seconds after its last
 * connection or request has ended, or at once if its executable has been replaced. The fixture
 * gives the lifetime object a hand-driven clock; the object files its checks there, and advancing
 * the clock runs them, which may reach the callback that records the exit. The schedule offers no
 * way to cancel a check, so several tests step past an outdated one and expect nothing to happen.
 * The last test repeats the rule on the real scheduler.
 */
#include "privileged/service/HelperLifetime.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/Scheduler.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Seconds = HelperLifetime::Seconds;
using namespace std::chrono_literals;

// A clock that moves only when the test says: each scheduled check runs when the test
// advances past its moment, in order.
class ManualSchedule {
 public:
  // The returned function keeps a pointer to this object, so the schedule must outlive every
  // lifetime built on it. Work is filed under its due moment: a delay of 30 requested at 12 is
  // filed at 42. The raw delay is kept as well, so a test can check what was asked for without
  // running anything.
  HelperLifetime::Schedule schedule() {
    return [this](Seconds delay, std::function<void()> work) {
      const std::lock_guard lock(mutex_);
      delays_.push_back(delay.count());
      pending_.emplace(now_ + delay.count(), std::move(work));
    };
  }
  void advanceTo(double moment) {
    for (;;) {
      std::function<void()> work;
      {
        const std::lock_guard lock(mutex_);
        if (pending_.empty() || pending_.begin()->first > moment) break;
        // The clock stands at the work's own due moment while it runs, not at the target. A jump
        // to 60 therefore still lets the exit callback read 42.
        now_ = pending_.begin()->first;
        work = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
      }
      // Runs with the mutex released: the work may file another check or read now(), and both take
      // this non-recursive mutex. The queue is looked at afresh on the next pass, so work added
      // for a moment up to the target runs in the same call.
      work();
    }
    const std::lock_guard lock(mutex_);
    now_ = moment;
  }
  [[nodiscard]] double now() const {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  [[nodiscard]] std::vector<double> delays() const {
    const std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  mutable std::mutex mutex_;
  double now_ = 0;
  std::multimap<double, std::function<void()>> pending_;
  std::vector<double> delays_;
};

class HelperLifetimeTest : public ::testing::Test {
 protected:
  HelperLifetime::Pointer lifetime(std::optional<HelperLifetime::Program> program = std::nullopt) {
    // The callback writes into this fixture, so it counts repeated exits instead of hiding them;
    // the tests expect exactly one.
    return HelperLifetime::make(platform::linuxFileSystem(), std::move(program), clock_.schedule(), [this] {
      exitedAt_ = clock_.now();
      ++exits_;
    });
  }
  void advanceTo(double moment) { clock_.advanceTo(moment); }

  ManualSchedule clock_;
  std::optional<double> exitedAt_;
  int exits_ = 0;
};

TEST_F(HelperLifetimeTest, WithNoConnectionEverMadeItExitsThirtySecondsAfterStart) {
  const auto helper = lifetime();
  helper->start();
  advanceTo(29.9);
  EXPECT_EQ(exits_, 0);
  // Work due exactly at the target runs, because the loop stops only at moments greater than it.
  advanceTo(30);
  EXPECT_EQ(exitedAt_, 30);
  EXPECT_EQ(exits_, 1);
}

TEST_F(HelperLifetimeTest, AConnectionThatOpensAndClosesMovesTheExitToThirtySecondsAfterItClosed) {
  const auto helper = lifetime();
  helper->start();
  advanceTo(5);
  helper->connectionOpened();
  advanceTo(12);
  helper->connectionClosed();
  // Passes the check filed by start() for 30. It must not end the helper, since a connection came
  // and went after it was filed; the close at 12 filed the one that counts, at 12 + 30 = 42.
  advanceTo(41.9);
  EXPECT_EQ(exits_, 0);
  advanceTo(60);
  EXPECT_EQ(exitedAt_, 42);
  EXPECT_EQ(exits_, 1);
}

TEST_F(HelperLifetimeTest, ARequestThatBeganAndEndedCancelsThePendingExit) {
  const auto helper = lifetime();
  helper->connectionOpened();
  helper->connectionClosed();  // exit pending for 30
  advanceTo(10);
  helper->requestBegan();
  helper->requestEnded();  // a version-less request: moves the exit to 40
  advanceTo(39);
  EXPECT_EQ(exits_, 0);
  advanceTo(40);
  EXPECT_EQ(exits_, 1);
  // Nothing is open or running any more, and the last number matches the four calls made above:
  // opened, closed, began, ended.
  EXPECT_EQ(helper->counts(), (HelperLifetime::Counts{0, 0, 4}));
}

TEST_F(HelperLifetimeTest, AnOpenConnectionOrARunningRequestKeepsTheHelperAlive) {
  const auto helper = lifetime();
  helper->start();
  helper->connectionOpened();
  advanceTo(100);
  EXPECT_EQ(exits_, 0);
  helper->requestBegan();
  helper->connectionClosed();  // the client left while its request runs
  advanceTo(160);
  EXPECT_EQ(exits_, 0);
  helper->requestEnded();
  advanceTo(189);
  EXPECT_EQ(exits_, 0);
  // The thirty seconds run from the end of the request at 160, not from the close at 100.
  advanceTo(190);
  EXPECT_EQ(exitedAt_, 190);
}

// Requests on an open connection look at neither the executable nor the clock: a check
// then could never pass, and a busy helper would pile them up.
TEST_F(HelperLifetimeTest, ChecksAreScheduledOnlyWhenNothingIsOpenOrRunning) {
  const auto helper = lifetime();
  helper->connectionOpened();
  for (int i = 0; i < 3; ++i) {
    helper->requestBegan();
    helper->requestEnded();
  }
  helper->connectionOpened();
  // The first connection is still open after this close, so no check is filed until the second
  // close below.
  helper->connectionClosed();
  EXPECT_EQ(clock_.delays(), std::vector<double>{});
  helper->connectionClosed();
  EXPECT_EQ(clock_.delays(), std::vector<double>{30});
  advanceTo(30);
  EXPECT_EQ(exits_, 1);
}

class ReplacedProgramTest : public HelperLifetimeTest {
 protected:
  testing::TemporaryFolder folder_;
  // Initialised from folder_, so it has to stay declared after it.
  std::string path_ = folder_.writeFile("VantleHelper", "first", 0755);
};

TEST_F(ReplacedProgramTest, AReplacedOrRemovedExecutableEndsTheHelperAtTheFirstIdleMoment) {
  // The delay column is what the last close should ask for: 30 while the path still leads to the
  // same file, 0 once it does not. Rewriting through a stream truncates the file but keeps its
  // inode, so it counts as unchanged.
  const struct {
    const char* label;
    std::function<void(const std::string&)> change;
    double delay;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, 30},
      {"rewritten in place keeps its identity", [](const std::string& p) { std::ofstream(p) << "same file"; }, 30},
      {"replaced by rename", [this](const std::string& p) {
         const std::string next = folder_.writeFile("next", "second", 0755);
         std::filesystem::rename(next, p);
       }, 0},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, 0},
      {"replaced by a link to itself elsewhere", [this](const std::string& p) {
         const std::string moved = folder_ / "moved";
         std::filesystem::rename(p, moved);
         std::filesystem::create_symlink(moved, p);
       }, 0},
  };
  for (const auto& row : cases) {
    folder_.writeFile("VantleHelper", "first", 0755);
    std::filesystem::remove(folder_ / "moved");
    // The identity is taken before the change, as the baseline that the later check compares
    // against.
    const auto program = HelperLifetime::programAt(platform::linuxFileSystem(), path_);
    ASSERT_TRUE(program) << row.label;
    ManualSchedule clock;
    int exits = 0;
    const auto helper = HelperLifetime::make(platform::linuxFileSystem(), program, clock.schedule(), [&] { ++exits; });
    helper->connectionOpened();
    row.change(path_);
    helper->requestBegan();
    helper->requestEnded();  // a connection is still open: no exit, whatever the file
    clock.advanceTo(1000);
    EXPECT_EQ(exits, 0) << row.label;
    helper->connectionClosed();
    EXPECT_EQ(clock.delays().back(), row.delay) << row.label;
    // The close happens at 1000, so the check is due at 1000 or 1030 depending on the row.
    clock.advanceTo(1000 + row.delay);
    EXPECT_EQ(exits, 1) << row.label;
    std::filesystem::remove(path_);
  }
}

TEST_F(HelperLifetimeTest, AHelperWhosePathCouldNotBeReadBehavesAsIfItsFileNeverChanged) {
  EXPECT_EQ(HelperLifetime::programAt(platform::linuxFileSystem(), "/nonexistent/VantleHelper"), std::nullopt);
  const auto helper = lifetime(std::nullopt);
  helper->connectionOpened();
  helper->connectionClosed();
  EXPECT_EQ(clock_.delays(), std::vector<double>{30});
}

TEST(HelperLifetimeOwnProgramTest, IsTheRunningExecutable) {
  const auto program = HelperLifetime::ownProgram(platform::linuxFileSystem());
  ASSERT_TRUE(program);
  EXPECT_EQ(program->path, std::filesystem::canonical("/proc/self/exe").string());
}

// The real scheduler with every delay divided by 1000: a 60-second request after the
// client left keeps the helper until 30 seconds after the request ended.
TEST(HelperLifetimeScaledTest, ALongRequestAfterTheClientLeftKeepsTheHelperUntilThirtySecondsAfterIt) {
  using Clock = std::chrono::steady_clock;
  platform::Scheduler scheduler;
  std::promise<Clock::time_point> exited;
  std::atomic<int> exits{0};
  const auto helper = HelperLifetime::make(
      platform::linuxFileSystem(), std::nullopt,
      [&](Seconds delay, std::function<void()> work) {
        scheduler.after(std::chrono::duration_cast<Clock::duration>(delay / 1000), std::move(work));
      },
      [&] {
        // Setting a promise twice throws, so only the first exit sets it while the counter still
        // records a second one.
        if (exits++ == 0) exited.set_value(Clock::now());
      });
  helper->start();
  helper->connectionOpened();
  helper->requestBegan();
  helper->connectionClosed();
  std::this_thread::sleep_for(60ms);  // the request's 60 seconds
  EXPECT_EQ(exits, 0);
  // Read before requestEnded(), so the measured gap can only be longer than the helper's own wait
  // and the lower bound of 30ms holds.
  const auto ended = Clock::now();
  helper->requestEnded();
  auto future = exited.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_GE(future.get() - ended, 30ms);
  // Leaves time for a wrongly repeated exit to show up in the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace vantle
