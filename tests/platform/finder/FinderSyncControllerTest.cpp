/*
 * Checks whether an item counts as watched, given a set of folder paths. An item is covered when
 * it exists, lies below a listed folder and is on that folder's volume. Setting the paths replaces
 * the earlier set, so the tests reuse one controller and ask again after each change.
 */
#include "platform/finder/FinderSyncController.h"

#include <gtest/gtest.h>

#include "platform/posix/Posix.h"
#include "tests/platform/finder/ScopedMount.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

TEST(FinderSyncControllerTest, AWatchedFolderCoversItemsBelowItOnItsVolume) {
  const testing::TemporaryFolder folder;
  const std::string application = folder.makeFolder("Apps/A.app");
  const std::string volume = *Posix::mountPoint(folder.path());

  FinderSyncController controller;
  EXPECT_FALSE(controller.watches(application)) << "nothing watched";
  controller.setDirectoryPaths({volume});
  EXPECT_TRUE(controller.watches(application));
  EXPECT_FALSE(controller.watches(folder / "Missing/B.app")) << "an item nowhere";
  // "Apps/A" is a prefix of "Apps/A.app" as text but not as a path, so matching must stop at whole
  // components. The volume set before no longer counts.
  controller.setDirectoryPaths({folder / "Other", folder / "Apps/A"});
  EXPECT_FALSE(controller.watches(application)) << "a sibling with a common prefix does not hold it";
  controller.setDirectoryPaths({folder / "Apps"});
  EXPECT_TRUE(controller.watches(application));
}

TEST(FinderSyncControllerTest, AVolumeMountedBelowAWatchedFolderIsNotCoveredByIt) {
  const testing::TemporaryFolder folder;
  folder.makeFolder("disk/B.app");
  const std::string mountPoint = folder.makeFolder("Volumes/Disk");
  int error = 0;
  // The bind mount makes disk/B.app appear under Volumes/Disk as well, which gives a mount point
  // below the watched volume without a second disk.
  std::optional<testing::ScopedMount> mount = testing::ScopedMount::bind(folder / "disk", mountPoint, error);
  // Lack of permission skips the test; a mount that fails for another reason still fails it, with
  // the error number shown.
  if (!mount && testing::notPermitted(error)) GTEST_SKIP() << "mounting is not permitted here";
  ASSERT_TRUE(mount) << error;

  FinderSyncController controller;
  controller.setDirectoryPaths({*Posix::mountPoint(folder.path())});
  EXPECT_FALSE(controller.watches(mountPoint + "/B.app"));
  // The item has not changed; listing its own mount point beside the outer one is what covers it.
  controller.setDirectoryPaths({*Posix::mountPoint(folder.path()), mountPoint});
  EXPECT_TRUE(controller.watches(mountPoint + "/B.app"));
}

}  // namespace
}  // namespace vantle::platform
