/*
 * Checks how differences between two mount tables become notices, and how notices reach observers.
 * The comparison is tested on made-up tables, and delivery by posting notices by hand. The last
 * test joins the two with a real tmpfs mount: the center watches, the test asks it to deliver
 * changes, and the observers collect what comes. Observers stay registered while the object
 * returned by addObserver lives, so the tests hold on to each one.
 */
#include "platform/finder/WorkspaceNotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/finder/ScopedMount.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

using Notices = std::vector<WorkspaceNotice>;
constexpr auto didMount = WorkspaceNotification::didMount;
constexpr auto didUnmount = WorkspaceNotification::didUnmount;

// The fields that the rows don't vary are fixed, so two mounts differ just by point, minor device
// number or options. Changing the minor number stands for another disk.
Mount mount(std::string point, std::uint32_t minor, std::string options = "rw") {
  Mount m;
  m.mountPoint = std::move(point);
  m.major = 8;
  m.minor = minor;
  m.options = std::move(options);
  m.fileSystemType = "ext4";
  m.source = "/dev/sdz";
  m.root = "/";
  return m;
}

TEST(WorkspaceNotificationCenterTest, ChangesBetweenTablesBecomeMountAndUnmountNotices) {
  struct Case {
    const char* label;
    std::vector<Mount> before, after;
    Notices notices;
  };
  // A mount that changed in place is reported as gone and then as new, in that order, so that an
  // observer drops its old state before building the new. Stacked mounts are counted and not
  // merely looked up: two equal entries before and one after give a single unmount notice.
  const Case cases[] = {
      {"unchanged", {mount("/", 1), mount("/V/A", 2)}, {mount("/", 1), mount("/V/A", 2)}, {}},
      {"mounted", {mount("/", 1)}, {mount("/", 1), mount("/V/A", 2)}, {{didMount, "/V/A"}}},
      {"unmounted", {mount("/", 1), mount("/V/A", 2)}, {mount("/", 1)}, {{didUnmount, "/V/A"}}},
      {"options other than read-only do not count",
       {mount("/V/A", 2, "rw,relatime")}, {mount("/V/A", 2, "rw,noatime")}, {}},
      {"remounted read-only", {mount("/V/A", 2)}, {mount("/V/A", 2, "ro")},
       {{didUnmount, "/V/A"}, {didMount, "/V/A"}}},
      {"one of two stacked mounts gone", {mount("/V/A", 2), mount("/V/A", 2)}, {mount("/V/A", 2)},
       {{didUnmount, "/V/A"}}},
      {"another disk at the same point", {mount("/V/A", 2)}, {mount("/V/A", 3)},
       {{didUnmount, "/V/A"}, {didMount, "/V/A"}}},
      {"order does not matter", {mount("/V/A", 2), mount("/V/B", 3)}, {mount("/V/B", 3), mount("/V/A", 2)}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkspaceNotificationCenter::changes(c.before, c.after), c.notices) << c.label;
}

TEST(WorkspaceNotificationCenterTest, ObserversHearTheirNoticesInOrderWhileRegistered) {
  WorkspaceNotificationCenter center;
  std::vector<std::string> heard;
  auto first = center.addObserver(didMount, [&](const WorkspaceNotice& n) { heard.push_back("first " + n.path); });
  // Both observers ask for the same notice, and the expected list below shows that they are called
  // in the order they were added.
  auto second = center.addObserver(didMount, [&](const WorkspaceNotice& n) { heard.push_back("second " + n.path); });
  auto other = center.addObserver(didUnmount, [&](const WorkspaceNotice& n) { heard.push_back("unmount " + n.path); });

  center.post({didMount, "/V/A"});
  EXPECT_EQ(heard, (std::vector<std::string>{"first /V/A", "second /V/A"}));

  heard.clear();
  { auto ended = std::move(first); }
  // Moving the first registration into a scope that has closed ended it, so this mount reaches the
  // second observer alone.
  center.post({didMount, "/V/B"});
  center.post({didUnmount, "/V/B"});
  EXPECT_EQ(heard, (std::vector<std::string>{"second /V/B", "unmount /V/B"}));
}

TEST(WorkspaceNotificationCenterTest, ObserversMayChangeTheObserversWhileCalled) {
  WorkspaceNotificationCenter center;
  int calls = 0;
  WorkspaceNotificationCenter::Registration removable;
  std::vector<WorkspaceNotificationCenter::Registration> added;
  auto adder = center.addObserver(didMount, [&](const WorkspaceNotice&) {
    ++calls;
    // Assigning an empty registration drops the one it held, here in the middle of a post that
    // still has that observer to call.
    removable = {};  // removes the one below from the next notice on
    added.push_back(center.addObserver(didMount, [&](const WorkspaceNotice&) { ++calls; }));
  });
  removable = center.addObserver(didMount, [&](const WorkspaceNotice&) { ++calls; });
  // The adder makes one call and the observer it has just removed makes the other. The observer
  // added during this post is not called, or the count would be 3.
  center.post({didMount, "/x"});
  EXPECT_EQ(calls, 2) << "this notice still reaches the observers there when it was posted";
  calls = 0;
  // Now the removed observer is silent, and the adder adds another that has to wait for the next
  // post, so the count is 2 again.
  center.post({didMount, "/x"});
  EXPECT_EQ(calls, 2) << "the adder and the observer it added first";
}

TEST(WorkspaceNotificationCenterTest, ARegistrationMayOutliveItsCenter) {
  WorkspaceNotificationCenter::Registration registration;
  {
    WorkspaceNotificationCenter center;
    registration = center.addObserver(didMount, [](const WorkspaceNotice&) {});
  }
  // The assignment ends a registration whose center was destroyed with the block above, so it must
  // find that out without following a stale pointer.
  registration = {};  // must not touch the center that is gone
  SUCCEED();
}

TEST(WorkspaceNotificationCenterTest, MountingAndUnmountingAVolumeIsNoticed) {
  const testing::TemporaryFolder folder;
  const std::string point = folder.makeFolder("Volumes/Scratch");
  WorkspaceNotificationCenter center;
  EXPECT_EQ(center.deliverMountChanges(std::chrono::milliseconds(0)), 0u) << "not watching yet";
  // Watching has to begin before the tmpfs is mounted, or the mount would already be there and
  // would not count as a change.
  ASSERT_TRUE(center.startWatchingMounts());

  Notices heard;
  auto mounted = center.addObserver(didMount, [&](const WorkspaceNotice& n) { heard.push_back(n); });
  auto unmounted = center.addObserver(didUnmount, [&](const WorkspaceNotice& n) { heard.push_back(n); });
  int error = 0;
  std::optional<testing::ScopedMount> volume = testing::ScopedMount::tmpfs(point, error);
  // Want of permission skips the test; other mount errors fail it at the assertion below, which
  // prints the errno.
  if (!volume && testing::notPermitted(error)) GTEST_SKIP() << "mounting is not permitted here";
  ASSERT_TRUE(volume) << error;

  // Other programs may mount meanwhile; wait for ours among whatever comes.
  const auto awaitNotice = [&](const WorkspaceNotice& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each pass waits up to 200 ms for a change and the whole up to ten seconds. Searching the
    // list first means that a notice already heard ends the wait at once.
    while (std::ranges::find(heard, expected) == heard.end() && std::chrono::steady_clock::now() < deadline) {
      center.deliverMountChanges(std::chrono::milliseconds(200));
    }
    return std::ranges::find(heard, expected) != heard.end();
  };
  EXPECT_TRUE(awaitNotice({didMount, point}));
  // The mount is undone by hand, while the observers still listen; left to the destructor it would
  // happen after the last check.
  volume->unmount();
  EXPECT_TRUE(awaitNotice({didUnmount, point}));
}

}  // namespace
}  // namespace vantle::platform
