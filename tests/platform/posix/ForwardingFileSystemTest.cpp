/*
 * Checks that a file system double can replace one call while the calls around it still act on
 * real files, and then checks the Linux file system behind it directly. The tests that touch files
 * open a temporary folder as a descriptor, starting from the working folder, and pass that
 * descriptor with short relative names to the calls under test. Results carry either a value or an
 * error code, so a refusal is checked by its errno value.
 */
#include "platform/posix/ForwardingFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

// The pattern every fault double follows: one call overridden, the rest the real thing.
class NoExclusiveRenames final : public ForwardingFileSystem {
 public:
  // The base gets the process-wide instance to forward to, so calls without an override reach the
  // real disk.
  NoExclusiveRenames() : ForwardingFileSystem(linuxFileSystem()) {}
  PosixResult<void> renameExclusive(BorrowedFd, const std::string&, BorrowedFd, const std::string&) override {
    return std::unexpected(PosixError(EXDEV));
  }
};

TEST(ForwardingFileSystemTest, ADoubleFailsOnlyTheCallItOverrides) {
  testing::TemporaryFolder folder;
  folder.writeFile("a", "first");
  NoExclusiveRenames fs;
  auto root = fs.openFolderAt(workingFolder(), folder.path(), Follow::no);
  ASSERT_TRUE(root.has_value());

  // The override answers without touching the disk, so "a" is still there for the replacing rename
  // that follows.
  EXPECT_EQ(fs.renameExclusive(root->borrow(), "a", root->borrow(), "b").error().code(), EXDEV);
  EXPECT_TRUE(fs.renameReplacing(root->borrow(), "a", root->borrow(), "b").has_value());
  EXPECT_TRUE(fs.statusAt(root->borrow(), "b", Follow::no).has_value());
  EXPECT_EQ(fs.readWhole(root->borrow(), "b", 100, Follow::no)->bytes.size(), 5u);
  // The rename took "a" away, so one entry is left; "." and ".." are not counted.
  EXPECT_EQ(fs.listFolder(root->borrow(), ".", 10)->entries.size(), 1u);
}

TEST(LinuxFileSystemTest, OneInstanceForTheProcess) { EXPECT_EQ(linuxFileSystem().get(), linuxFileSystem().get()); }

TEST(LinuxFileSystemTest, OpenedDescriptorsAreCloseOnExec) {
  testing::TemporaryFolder folder;
  FileSystem& fs = *linuxFileSystem();
  auto root = fs.openFolderAt(workingFolder(), folder.path(), Follow::no);
  ASSERT_TRUE(root.has_value());
  // The flags leave out O_CLOEXEC on purpose: the descriptor check below then shows that openAt
  // adds it by itself.
  auto file = fs.openAt(root->borrow(), "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(::fcntl(root->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(LinuxFileSystemTest, ExclusiveRenameNeverReplacesAndReplacingRenameDoes) {
  testing::TemporaryFolder folder;
  folder.writeFile("moved.plist", "old");
  folder.writeFile("moved.plist.new", "new");
  FileSystem& fs = *linuxFileSystem();
  auto root = fs.openFolderAt(workingFolder(), folder.path(), Follow::no).value();

  // Must come before the replacing rename: the refusal has to leave the source in place, because
  // the next call moves the same file.
  EXPECT_EQ(fs.renameExclusive(root.borrow(), "moved.plist.new", root.borrow(), "moved.plist").error().code(), EEXIST);
  ASSERT_TRUE(fs.renameReplacing(root.borrow(), "moved.plist.new", root.borrow(), "moved.plist").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "moved.plist.new"));
  EXPECT_EQ(std::filesystem::file_size(folder / "moved.plist"), 3u);
  EXPECT_TRUE(fs.flushFolder(root.borrow()).has_value());
}

TEST(LinuxFileSystemTest, AFolderOpenedWithoutFollowingSaysWhatStoppedIt) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real");
  folder.makeLink("link", folder / "real");
  folder.writeFile("file", "");
  FileSystem& fs = *linuxFileSystem();
  auto root = fs.openFolderAt(workingFolder(), folder.path(), Follow::no).value();
  EXPECT_EQ(fs.openFolderAt(root.borrow(), "link", Follow::no).error().code(), ELOOP);
  EXPECT_TRUE(fs.openFolderAt(root.borrow(), "link", Follow::yes).has_value());
  // ENOTDIR keeps a plain file apart from a link, which gives ELOOP under the same Follow::no.
  EXPECT_EQ(fs.openFolderAt(root.borrow(), "file", Follow::no).error().code(), ENOTDIR);
  EXPECT_EQ(fs.currentPath(root.borrow()), folder.path());
}

}  // namespace
}  // namespace vantle::platform
