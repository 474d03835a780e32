/*
 * Tests that DriveFlush reports a flush as done only when the calls it depends on succeed. The
 * fixture opens one folder and one file through a FaultyFileSystem, which counts calls and can be
 * told to fail a kind of call. The tests read those counts to see which flush was used, then
 * inject failures to see them reach the result. A last test pins two fixed answers of
 * FolderEntries.
 */
#include "privileged/files/DriveFlush.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "privileged/files/FolderEntries.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Call = testing::FaultyFileSystem::Call;

class DriveFlushTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  std::shared_ptr<testing::FaultyFileSystem> fs = std::make_shared<testing::FaultyFileSystem>();
  // Members are built in declaration order: the handle needs the folder and fs, and the file below
  // needs the handle's descriptor.
  DirectoryHandle::Pointer handle = DirectoryHandle::openPath(fs, folder.path()).value();
  platform::UniqueFd file =
      fs->openAt(handle->descriptor(), "file", O_WRONLY | O_CREAT, 0600).value();
};

TEST_F(DriveFlushTest, DescriptorFlushTriesTheDataFormThenTheFullForm) {
  EXPECT_TRUE(DriveFlush::flushDescriptor(*fs, file.borrow()));
  EXPECT_EQ(fs->calls(Call::flushData), 1);
  EXPECT_EQ(fs->calls(Call::flushFull), 0);

  fs->fail(Call::flushData);
  EXPECT_TRUE(DriveFlush::flushDescriptor(*fs, file.borrow()));
  EXPECT_EQ(fs->calls(Call::flushFull), 1);

  // The data form is still failing from the step above, so now neither form can succeed.
  fs->fail(Call::flushFull);
  EXPECT_FALSE(DriveFlush::flushDescriptor(*fs, file.borrow()));
  EXPECT_FALSE(DriveFlush::flushDescriptor(*platform::linuxFileSystem(), platform::BorrowedFd(-1)));
}

// A rename into a folder is durable only once the folder is flushed: the file through
// its own descriptor, then the folder, and either failing fails the whole.
TEST_F(DriveFlushTest, FileFlushIsTheFileInFullThenItsFolder) {
  EXPECT_TRUE(DriveFlush::flushFile(*handle, file.borrow()));
  EXPECT_EQ(fs->calls(Call::flushFull), 1);
  EXPECT_EQ(fs->calls(Call::flushFolder), 1);
  // The one counted openAt is the fixture's own, made when it created the file.
  EXPECT_EQ(fs->calls(Call::openAt), 1);  // the file was never opened again

  fs->fail(Call::flushFolder);
  EXPECT_FALSE(DriveFlush::flushFile(*handle, file.borrow()));
  EXPECT_FALSE(DriveFlush::flushFolder(*handle));
  // Healing first leaves the full flush as the sole injected failure, so the next false result
  // can't come from the folder.
  fs->healAll();
  fs->fail(Call::flushFull);
  EXPECT_FALSE(DriveFlush::flushFile(*handle, file.borrow()));
  fs->healAll();
  EXPECT_TRUE(DriveFlush::flushFolder(*handle));  // through a search-only descriptor
}

TEST(FolderEntriesTest, CountIsUnknownHereSoCallersListWithTheLimit) {
  testing::TemporaryFolder folder;
  EXPECT_EQ(FolderEntries::entryLimit(), 100000);
  EXPECT_EQ(FolderEntries::entryCount(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace vantle
