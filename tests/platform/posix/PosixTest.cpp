#include "platform/posix/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

TEST(PosixTest, DescriptorsAreCloseOnExec) {
  testing::TemporaryFolder folder;
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  auto child = Posix::openAt(fd->borrow(), ".", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(::fcntl(child->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(PosixTest, ExclusiveRenameNeverReplaces) {
  testing::TemporaryFolder folder;
  folder.writeFile("a", "first");
  folder.writeFile("b", "second");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  auto refused = Posix::renameExclusive(fd->borrow(), "a", fd->borrow(), "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), EEXIST);
  EXPECT_EQ(std::filesystem::file_size(folder / "b"), 6u);

  EXPECT_TRUE(Posix::renameExclusive(fd->borrow(), "a", fd->borrow(), "c").has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "c"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a"));
}

TEST(PosixTest, StatusReadsTheSameBirthOnEveryCallAndTellsLinksApart) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "x");
  folder.makeLink("link", folder / "file");

  auto first = Posix::statPath(folder / "file", Posix::Follow::no);
  auto second = Posix::statPath(folder / "file", Posix::Follow::no);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->birthSeconds, second->birthSeconds);
  EXPECT_EQ(first->birthNanoseconds, second->birthNanoseconds);

  auto link = Posix::statPath(folder / "link", Posix::Follow::no);
  auto target = Posix::statPath(folder / "link", Posix::Follow::yes);
  ASSERT_TRUE(link && target);
  EXPECT_TRUE(S_ISLNK(link->mode));
  EXPECT_EQ(target->inode, first->inode);

  auto fd = Posix::open(folder / "file", O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  auto viaFd = Posix::statFd(fd->borrow());
  ASSERT_TRUE(viaFd.has_value());
  EXPECT_EQ(viaFd->inode, first->inode);
  EXPECT_EQ(viaFd->size, 1);
}

TEST(PosixTest, StoredNameComesWithTheEntrysOwnDeviceAndInode) {
  testing::TemporaryFolder folder;
  folder.writeFile("Item", "x");
  folder.makeLink("link", folder / "Item");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  const auto item = Posix::storedName(fd->borrow(), "Item");
  const auto itemStatus = Posix::statPath(folder / "Item", Posix::Follow::no);
  ASSERT_TRUE(item && itemStatus);
  EXPECT_EQ(item->name, "Item");
  EXPECT_EQ(item->inode, itemStatus->inode);
  EXPECT_EQ(item->device, itemStatus->device);

  const auto link = Posix::storedName(fd->borrow(), "link");
  ASSERT_TRUE(link.has_value());
  EXPECT_NE(link->inode, item->inode);  // the link itself, not its target
  EXPECT_FALSE(Posix::storedName(fd->borrow(), "item").has_value());
}

TEST(PosixTest, CurrentPathFollowsTheFolderWhenItIsRenamed) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  auto fd = Posix::openSearchOnly(folder / "before");
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(Posix::currentPath(fd->borrow()), folder / "before");
  std::filesystem::rename(folder / "before", folder / "after");
  EXPECT_EQ(Posix::currentPath(fd->borrow()), folder / "after");
}

TEST(PosixTest, MountPointIsTheLongestMountOnTheItemsDevice) {
  EXPECT_EQ(Posix::mountPoint("/proc/self/status"), "/proc");
  EXPECT_EQ(Posix::mountPoint("/"), "/");
  EXPECT_FALSE(Posix::mountPoint("/no/such/item").has_value());
}

TEST(PosixTest, VirtualFileSystemsHaveNoVolumeUuid) {
  EXPECT_FALSE(Posix::volumeUuid("/proc").has_value());
  EXPECT_FALSE(Posix::volumeUuid("/no/such/mount").has_value());
}

TEST(PosixTest, ListingStopsPastTheLimit) {
  testing::TemporaryFolder folder;
  for (int i = 0; i < 5; ++i) folder.writeFile("f" + std::to_string(i), "");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  auto all = Posix::listFolder(fd->borrow(), ".", 5);
  EXPECT_EQ(all.outcome, Posix::ListOutcome::complete);
  EXPECT_EQ(all.entries.size(), 5u);

  auto cut = Posix::listFolder(fd->borrow(), ".", 4);
  EXPECT_EQ(cut.outcome, Posix::ListOutcome::tooMany);
  EXPECT_TRUE(cut.entries.empty());

  folder.makeLink("link", folder.path());
  auto viaLink = Posix::listFolder(fd->borrow(), "link", 100);
  EXPECT_EQ(viaLink.outcome, Posix::ListOutcome::failed);
  EXPECT_NE(viaLink.error.code(), 0);
}

}  // namespace
}  // namespace vantle::platform
