/*
 * Checks how a DirectoryHandle is reached by walking a path and how single entries are opened,
 * made or examined from it. openPath refuses a link anywhere on the way, while openResolvedPath
 * first finds out where links lead. The tests build real trees in a temporary folder and compare
 * exact errno values, because callers learn from them why a folder was refused. Tests that hand
 * folders to another owner need the right to do so, which root has.
 */
#include "privileged/files/DirectoryHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "privileged/files/OpenItem.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

// Just a number different from 0, the owner that the refusal tests ask for. No account has to
// exist for it.
constexpr std::uint32_t kOtherOwner = 4242;

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

// For folders that must open: value() throws on an error, which fails the test at once.
DirectoryHandle::Pointer open(const std::string& path) { return DirectoryHandle::openPath(fs(), path).value(); }

TEST(DirectoryHandleTest, RootAndChildPaths) {
  auto root = DirectoryHandle::openPath(fs(), "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root)->path(), "/");
  auto tmp = (*root)->openFolder("tmp");
  ASSERT_TRUE(tmp.has_value());
  EXPECT_EQ((*tmp)->path(), "/tmp");
  EXPECT_EQ((*tmp)->childPath("x"), "/tmp/x");
  // The root's path already ends in a slash, so the child is "/x" and not "//x".
  EXPECT_EQ((*root)->childPath("x"), "/x");

  // A path without components leaves the walk where it starts, at the root.
  auto empty = DirectoryHandle::openPath(fs(), "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->currentPath(), "/");
}

TEST(DirectoryHandleTest, DescriptorIsSearchOnlyAndCloseOnExec) {
  testing::TemporaryFolder folder;
  const int fd = open(folder.path())->descriptor().get();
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

  // The link stands last, first or in the middle, since a walk that checked only the final
  // component would pass "link/inner" and "real/innerLink/deep".
  for (const std::string relative : {"link", "link/inner", "link/inner/deep", "real/innerLink",
                                     "real/innerLink/deep"}) {
    auto walked = DirectoryHandle::openPath(fs(), folder / relative);
    ASSERT_FALSE(walked.has_value()) << relative;
    EXPECT_EQ(walked.error().code(), ELOOP) << relative;

    auto resolved = DirectoryHandle::openResolvedPath(fs(), folder / relative);
    ASSERT_TRUE(resolved.has_value()) << relative;
    // "real/innerLink/deep", for example, gets the path of real/inner/deep, with no link left in
    // the text.
    EXPECT_EQ((*resolved)->path(), std::filesystem::canonical(folder / relative).string()) << relative;
  }
  EXPECT_EQ(open(folder / "real/inner")->path(), folder / "real/inner");
}

TEST(DirectoryHandleTest, WalkFailsOnAFileAMissingOrARelativeComponent) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "x");
  folder.makeFolder("a/b");
  EXPECT_EQ(DirectoryHandle::openPath(fs(), folder / "file").error().code(), ENOTDIR);
  EXPECT_EQ(DirectoryHandle::openPath(fs(), folder / "missing/x").error().code(), ENOENT);
  EXPECT_EQ(DirectoryHandle::openResolvedPath(fs(), folder / "missing/x").error().code(), ENOENT);
  // A walk never climbs: ".." would leave the folders it was asked to pass through.
  EXPECT_EQ(DirectoryHandle::openPath(fs(), folder / "a/b/../b").error().code(), EINVAL);
  // "." would not climb, but it is refused in the same way instead of being skipped.
  EXPECT_EQ(DirectoryHandle::openPath(fs(), folder / "a/./b").error().code(), EINVAL);
}

// Bytes that are not UTF-8 would be read as U+FFFD by everything that judges the text
// afterwards; the walk names only the bytes it was given, and refuses them.
TEST(DirectoryHandleTest, AComponentThatIsNotUtf8IsRefusedNeverItsLookAlike) {
  testing::TemporaryFolder folder;
  folder.makeFolder("\xEF\xBF\xBD");  // U+FFFD, what "\xff" decodes to
  folder.makeFolder("\xff");
  folder.makeLink("link", folder / "\xff");

  const auto walked = DirectoryHandle::openPath(fs(), folder / "\xff");
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().code(), EILSEQ);
  // The link's own name is plain ASCII; the bytes it leads to are what is refused, so the resolved
  // text is checked as well.
  const auto throughLink = DirectoryHandle::openResolvedPath(fs(), folder / "link");
  ASSERT_FALSE(throughLink.has_value());
  EXPECT_EQ(throughLink.error().code(), EILSEQ);
  EXPECT_EQ(open(folder.path())->openFolder("\xff").error().code(), EILSEQ);
  // U+FFFD written as proper UTF-8 is an ordinary name and opens. Only bytes that would merely be
  // read as it are refused.
  EXPECT_TRUE(DirectoryHandle::openPath(fs(), folder / "\xEF\xBF\xBD").has_value());
}

TEST(DirectoryHandleTest, WalkLeavesNoDescriptorOpen) {
  testing::TemporaryFolder folder;
  folder.makeFolder("a/b/c/d/e");
  folder.makeLink("a/b/link", folder / "a");
  const auto countOpen = [] {
    // The iterator's own descriptor is counted too, but in both counts, so it cancels out.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = countOpen();
  // The walks end in four ways: at the goal, at a link, at a missing folder and at a refusing
  // check. Even one descriptor lost per round in any of them would raise the count by 50.
  for (int i = 0; i < 50; ++i) {
    (void)DirectoryHandle::openPath(fs(), folder / "a/b/c/d/e");
    (void)DirectoryHandle::openPath(fs(), folder / "a/b/link/c");
    (void)DirectoryHandle::openPath(fs(), folder / "a/b/missing/c");
    (void)DirectoryHandle::openPath(fs(), folder / "a/b/c", [](const platform::FileStatus&) { return false; });
  }
  EXPECT_EQ(countOpen(), before);
}

// Each folder of the walk is judged from the descriptor that was just opened.
TEST(DirectoryHandleTest, AFolderCheckSeesEveryFolderAndEndsTheWalkAtTheFirstItRefuses) {
  testing::TemporaryFolder folder;
  folder.makeFolder("a/b/c", 0755);
  ::chmod((folder / "a/b").c_str(), 0775);
  std::vector<std::uint64_t> seen;
  // Accepts folders that neither group nor others can write to, and also sticky ones, so a shared
  // folder such as /tmp with mode 1777 passes. a/b with 0775 is group-writable and not sticky, so
  // it is refused.
  const auto closed = [&seen](const platform::FileStatus& status) {
    seen.push_back(status.inode);
    return (status.mode & (S_IWGRP | S_IWOTH)) == 0 || status.mode & S_ISVTX;
  };
  const auto refused = DirectoryHandle::openPath(fs(), folder / "a/b/c", closed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), EPERM);
  struct stat b {};
  ASSERT_EQ(::stat((folder / "a/b").c_str(), &b), 0);
  // The last folder judged is b itself, so the walk did not go on to c after the refusal.
  EXPECT_EQ(seen.back(), b.st_ino);

  seen.clear();
  ::chmod((folder / "a/b").c_str(), 0755);
  ASSERT_TRUE(DirectoryHandle::openPath(fs(), folder / "a/b/c", closed).has_value());
  const auto components = std::filesystem::path(folder / "a/b/c").relative_path();
  // The root is judged as well, hence the extra one: for /tmp/t/a/b/c that makes 5 + 1 = 6 calls.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(std::distance(components.begin(), components.end())) + 1);
}

TEST(DirectoryHandleTest, OpenFolderSaysWhyItRefuses) {
  testing::TemporaryFolder folder;
  folder.makeFolder("child");
  folder.writeFile("file", "");
  folder.makeLink("link", folder / "child");
  auto handle = open(folder.path());
  EXPECT_TRUE(handle->openFolder("child").has_value());
  // The codes differ, so a caller can tell a file, a link and a missing entry apart.
  EXPECT_EQ(handle->openFolder("file").error().code(), ENOTDIR);
  EXPECT_EQ(handle->openFolder("link").error().code(), ELOOP);
  EXPECT_EQ(handle->openFolder("missing").error().code(), ENOENT);
}

// A name with a slash would let the kernel walk, and follow links, below the handle; one
// with a NUL would name a shorter entry than the text says.
TEST(DirectoryHandleTest, NamesThatAreNotOneEntryAreRefused) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner");
  folder.makeFolder("a");
  folder.makeLink("link", folder / "real");
  auto handle = open(folder.path());
  // Several of these would lead to an existing folder if they were followed, so EINVAL shows that
  // the name was judged first. The length 5 keeps the NUL and what follows it in the string; cut
  // at the NUL, it would name the folder "a".
  for (const std::string& name : {std::string("link/inner"), std::string("real/inner"), std::string(".."),
                                 std::string("."), std::string(), std::string("a\0zzz", 5)}) {
    EXPECT_EQ(handle->openFolder(name).error().code(), EINVAL) << name;
    EXPECT_EQ(handle->openOrMakeOwnedFolder(name, 0700, 0).error().code(), EINVAL) << name;
    EXPECT_EQ(handle->statEntry(name).error().code(), EINVAL) << name;
    EXPECT_EQ(OpenItem::inFolder(handle, name).error().code(), EINVAL) << name;
  }
}

TEST(DirectoryHandleTest, OpenOrMakeOwnedFolderMakesWithOwnerAndMode) {
  testing::TemporaryFolder folder;
  auto handle = open(folder.path());

  // 01311 is an unusual mode with the sticky bit set, so a default such as 0755 cannot match it by
  // chance.
  auto made = handle->openOrMakeOwnedFolder("made", 01311, kOtherOwner);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->path(), folder / "made");
  struct stat status {};
  ASSERT_EQ(::lstat((folder / "made").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherOwner);
  // The mask keeps the permission and special bits and drops the file type, which st_mode also
  // holds.
  EXPECT_EQ(status.st_mode & 07777, 01311u);

  // The existing folder is accepted for its owner, whatever its mode, and made by no one else.
  EXPECT_TRUE(handle->openOrMakeOwnedFolder("made", 0700, kOtherOwner).has_value());
  // Without a mode the call only opens: the existing folder is accepted if its owner matches, and
  // a missing one gives ENOENT and is not made.
  EXPECT_TRUE(handle->openOrMakeOwnedFolder("made", std::nullopt, kOtherOwner).has_value());
  EXPECT_EQ(handle->openOrMakeOwnedFolder("absent", std::nullopt, 0).error().code(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

TEST(DirectoryHandleTest, OpenOrMakeOwnedFolderRefusesWhatItFindsSaysWhyAndChangesNothing) {
  testing::TemporaryFolder folder;
  const std::string other = folder.makeFolder("other", 0755);
  // The folder belongs to 4242 while the call below asks for owner 0, so it has to be refused.
  ASSERT_EQ(::chown(other.c_str(), kOtherOwner, 0), 0);
  folder.writeFile("file", "contents");
  folder.makeFolder("target");
  folder.makeLink("link", folder / "target");
  auto handle = open(folder.path());

  EXPECT_EQ(handle->openOrMakeOwnedFolder("other", 0700, 0).error().code(), EPERM);
  struct stat status {};
  ASSERT_EQ(::lstat(other.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOtherOwner);
  // Still 0755, not the 0700 that was asked for: a refused folder is neither taken over nor given
  // a new mode.
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  EXPECT_EQ(handle->openOrMakeOwnedFolder("file", 0700, 0).error().code(), ENOTDIR);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "file"));
  // The link leads to a real folder, so ELOOP shows that it was not followed to it.
  EXPECT_EQ(handle->openOrMakeOwnedFolder("link", 0700, 0).error().code(), ELOOP);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
}

TEST(DirectoryHandleTest, StatEntryAndCurrentPath) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  // The target does not exist, so an examination that followed the link would fail with ENOENT.
  folder.makeLink("link", "nowhere");
  auto handle = open(folder.path());
  auto link = handle->statEntry("link");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(S_ISLNK(link->mode));
  EXPECT_EQ(handle->statEntry("missing").error().code(), ENOENT);

  // The handle is held across the rename. Its descriptor stays with the folder, so currentPath()
  // gives the new name, while path() keeps the text from the time of opening.
  auto moving = handle->openFolder("before").value();
  std::filesystem::rename(folder / "before", folder / "after");
  EXPECT_EQ(moving->path(), folder / "before");  // descriptive only
  EXPECT_EQ(moving->currentPath(), folder / "after");
}

// Folders and items reached from a handle use the file system it was opened with.
TEST(DirectoryHandleTest, EverythingReachedFromAHandleUsesItsFileSystem) {
  testing::TemporaryFolder folder;
  folder.makeFolder("child/grandchild");
  auto faulty = std::make_shared<testing::FaultyFileSystem>();
  auto handle = DirectoryHandle::openPath(faulty, folder.path()).value();
  // The fault applies only to the name "grandchild", so opening "child" succeeds. EMFILE on the
  // next step then proves that the child handle still uses the faulty file system.
  faulty->fail(testing::FaultyFileSystem::Call::openFolderAt, EMFILE, "grandchild");
  auto child = handle->openFolder("child").value();
  EXPECT_EQ(child->openFolder("grandchild").error().code(), EMFILE);
  EXPECT_EQ(&child->fileSystem(), faulty.get());
}

}  // namespace
}  // namespace vantle
