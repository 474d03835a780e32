/*
 * Checks which paths are accepted for a data folder, and that its staging folder opens only with a
 * hold taken from the same object, using a second object on the same path and a second thread that
 * has to wait.
 */
#include "privileged/trash/DataFolder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

TEST(DataFolderTest, APathThatIsNoDataFolderIsRefused) {
  const auto files = platform::linuxFileSystem();
  // The root itself, a relative path, an empty one and one ending in a slash all give EINVAL.
  for (const std::string path : {"/", "relative/data", "", "/x/"}) {
    EXPECT_EQ(DataFolder::make(files, path, 0).error().code(), EINVAL) << path;
  }
  const auto made = DataFolder::make(files, "/private/var/db/com.quarnel.Vantle.Helper", 0).value();
  EXPECT_EQ(made->ledgerPath(), "/private/var/db/com.quarnel.Vantle.Helper/moved.plist");
}

// One lock per data folder object: a second hold waits for the first to end, and a
// proof of another folder's lock opens nothing of this one.
TEST(DataFolderTest, TheStagingFolderOpensOnlyUnderTheFoldersOwnLock) {
  testing::TemporaryFolder root;
  const auto files = platform::linuxFileSystem();
  const auto folder = DataFolder::make(files, root.makeFolder("data", 0700), ::geteuid()).value();
  const auto other = DataFolder::make(files, root / "data", ::geteuid()).value();
  {
    const auto held = other->hold();
    EXPECT_EQ(folder->openStagingFolder(held, true).error().code(), EPERM);
    EXPECT_FALSE(std::filesystem::exists(root / "data/Staging"));
  }
  std::atomic<bool> done = false;
  std::optional<DataFolder::Held> held(folder->hold());
  std::jthread second([&] {
    const auto again = folder->hold();
    done = true;
  });
  // Gives the thread time to reach the lock. A slow start could hide a missing lock but cannot
  // fail a working one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_TRUE(folder->openStagingFolder(*held, true).has_value());
  // Released before the join, or both threads would wait forever.
  held.reset();
  second.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vantle
