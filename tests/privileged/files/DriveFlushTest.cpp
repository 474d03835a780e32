#include "privileged/files/DriveFlush.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/posix/Posix.h"
#include "privileged/files/FolderEntries.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

TEST(DriveFlushTest, FlushFileDoesNotFollowLinks) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "data");
  folder.makeLink("link", folder / "file");
  EXPECT_TRUE(DriveFlush::flushFile(folder / "file"));
  EXPECT_FALSE(DriveFlush::flushFile(folder / "link"));
  EXPECT_FALSE(DriveFlush::flushFile(folder / "missing"));
}

TEST(DriveFlushTest, DescriptorAndFolderFlushes) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "data");
  auto file = platform::Posix::open(folder / "file", O_WRONLY);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(DriveFlush::flushDescriptor(file->borrow()));
  EXPECT_FALSE(DriveFlush::flushDescriptor(platform::BorrowedFd(-1)));

  auto searchOnly = platform::Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(searchOnly.has_value());
  EXPECT_TRUE(DriveFlush::flushFolder(searchOnly->borrow()));
}

TEST(FolderEntriesTest, CountIsUnknownHereSoCallersListWithTheLimit) {
  testing::TemporaryFolder folder;
  EXPECT_EQ(FolderEntries::entryLimit(), 100000);
  EXPECT_EQ(FolderEntries::entryCount(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace vantle
