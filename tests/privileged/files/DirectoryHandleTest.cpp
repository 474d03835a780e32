#include "privileged/files/DirectoryHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "privileged/files/OpenItem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t kOtherOwner = 4242;

TEST(DirectoryHandleTest, RootAndChildPaths) {
  auto root = DirectoryHandle::openPath("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root)->path(), "/");
  auto tmp = (*root)->openFolder("tmp");
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(tmp->path(), "/tmp");
  EXPECT_EQ(tmp->childPath("x"), "/tmp/x");
  EXPECT_EQ((*root)->childPath("x"), "/x");

  auto empty = DirectoryHandle::openPath("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->currentPath(), "/");
}

TEST(DirectoryHandleTest, DescriptorIsSearchOnlyAndCloseOnExec) {
  testing::TemporaryFolder folder;
  auto handle = DirectoryHandle::openPath(folder.path());
  ASSERT_TRUE(handle.has_value());
  const int fd = (*handle)->descriptor().get();
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_PATH);
}

// A link anywhere on the way, the last component included, stops the walk; the
// resolving form goes where the link leads and keeps the resolved text as its path.
TEST(DirectoryHandleTest, LinkAtAnyComponentStopsTheWalk) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner/deep");
  folder.makeLink("link", folder / "real");
  folder.makeLink("real/innerLink", folder / "real/inner");

  for (const std::string relative : {"link", "link/inner", "link/inner/deep", "real/innerLink",
                                     "real/innerLink/deep"}) {
    auto walked = DirectoryHandle::openPath(folder / relative);
    ASSERT_FALSE(walked.has_value()) << relative;
    EXPECT_EQ(walked.error().code(), ELOOP) << relative;

    auto resolved = DirectoryHandle::openResolvedPath(folder / relative);
    ASSERT_TRUE(resolved.has_value()) << relative;
    EXPECT_EQ((*resolved)->path(), *platform::Posix::realPath(folder / relative)) << relative;
  }
  EXPECT_EQ(DirectoryHandle::openPath(folder / "real/inner")->get()->path(), folder / "real/inner");
}

TEST(DirectoryHandleTest, WalkFailsOnAFileOrAMissingComponent) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "x");
  EXPECT_EQ(DirectoryHandle::openPath(folder / "file").error().code(), ENOTDIR);
  EXPECT_EQ(DirectoryHandle::openPath(folder / "missing/x").error().code(), ENOENT);
  EXPECT_EQ(DirectoryHandle::openResolvedPath(folder / "missing/x").error().code(), ENOENT);
}

TEST(DirectoryHandleTest, WalkLeavesNoDescriptorOpen) {
  testing::TemporaryFolder folder;
  folder.makeFolder("a/b/c/d/e");
  folder.makeLink("a/b/link", folder / "a");
  const auto countOpen = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = countOpen();
  for (int i = 0; i < 50; ++i) {
    (void)DirectoryHandle::openPath(folder / "a/b/c/d/e");
    (void)DirectoryHandle::openPath(folder / "a/b/link/c");
    (void)DirectoryHandle::openPath(folder / "a/b/missing/c");
  }
  EXPECT_EQ(countOpen(), before);
}

TEST(DirectoryHandleTest, OpenFolderRefusesLinksAndFiles) {
  testing::TemporaryFolder folder;
  folder.makeFolder("child");
  folder.writeFile("file", "");
  folder.makeLink("link", folder / "child");
  auto handle = *DirectoryHandle::openPath(folder.path());
  EXPECT_NE(handle->openFolder("child"), nullptr);
  EXPECT_EQ(handle->openFolder("file"), nullptr);
  EXPECT_EQ(handle->openFolder("link"), nullptr);
  EXPECT_EQ(handle->openFolder("missing"), nullptr);
}

// A name with a slash would let the kernel walk, and follow links, below the handle.
TEST(DirectoryHandleTest, NamesThatAreNotOneEntryAreRefused) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner");
  folder.makeLink("link", folder / "real");
  auto handle = *DirectoryHandle::openPath(folder.path());
  for (const std::string name : {"link/inner", "real/inner", "..", ".", ""}) {
    EXPECT_EQ(handle->openFolder(name), nullptr) << name;
    EXPECT_EQ(handle->openOrMakeOwnedFolder(name, 0700, 0), nullptr) << name;
    EXPECT_FALSE(handle->statEntry(name).has_value()) << name;
    EXPECT_EQ(OpenItem::inFolder(handle, name).error().code(), EINVAL) << name;
  }
}

TEST(DirectoryHandleTest, OpenOrMakeOwnedFolderMakesWithOwnerAndMode) {
  testing::TemporaryFolder folder;
  auto handle = *DirectoryHandle::openPath(folder.path());

  auto made = handle->openOrMakeOwnedFolder("made", 01311, kOtherOwner);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->path(), folder / "made");
  struct stat status {};
  ASSERT_EQ(::lstat((folder / "made").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherOwner);
  EXPECT_EQ(status.st_mode & 07777, 01311u);

  // The existing folder is accepted for its owner, whatever its mode, and made by no one else.
  EXPECT_NE(handle->openOrMakeOwnedFolder("made", 0700, kOtherOwner), nullptr);
  EXPECT_NE(handle->openOrMakeOwnedFolder("made", std::nullopt, kOtherOwner), nullptr);
  EXPECT_EQ(handle->openOrMakeOwnedFolder("absent", std::nullopt, 0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

TEST(DirectoryHandleTest, OpenOrMakeOwnedFolderRefusesWhatItFindsAndChangesNothing) {
  testing::TemporaryFolder folder;
  const std::string other = folder.makeFolder("other", 0755);
  ASSERT_EQ(::chown(other.c_str(), kOtherOwner, 0), 0);
  folder.writeFile("file", "contents");
  folder.makeFolder("target");
  folder.makeLink("link", folder / "target");
  auto handle = *DirectoryHandle::openPath(folder.path());

  EXPECT_EQ(handle->openOrMakeOwnedFolder("other", 0700, 0), nullptr);
  struct stat status {};
  ASSERT_EQ(::lstat(other.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherOwner);
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  EXPECT_EQ(handle->openOrMakeOwnedFolder("file", 0700, 0), nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "file"));
  EXPECT_EQ(handle->openOrMakeOwnedFolder("link", 0700, 0), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
}

TEST(DirectoryHandleTest, StatEntryAndCurrentPath) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  folder.makeLink("link", "nowhere");
  auto handle = *DirectoryHandle::openPath(folder.path());
  auto link = handle->statEntry("link");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(S_ISLNK(link->mode));
  EXPECT_FALSE(handle->statEntry("missing").has_value());

  auto moving = handle->openFolder("before");
  ASSERT_NE(moving, nullptr);
  std::filesystem::rename(folder / "before", folder / "after");
  EXPECT_EQ(moving->path(), folder / "before");  // descriptive only
  EXPECT_EQ(moving->currentPath(), folder / "after");
}

}  // namespace
}  // namespace vantle
