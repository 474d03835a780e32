#include "privileged/files/OpenedFolders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Call = testing::FaultyFileSystem::Call;

platform::FileStatus statusOf(const std::string& path) {
  struct stat s {};
  EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
  return platform::FileStatus{.device = static_cast<std::int64_t>(s.st_dev), .inode = s.st_ino};
}

// A second walk of one request through folders its first walk opened: where nothing
// changed it goes on from the held descriptors; a folder on the way swapped meanwhile is
// met as a fresh walk meets it, never through the folder held before the swap.
TEST(OpenedFoldersTest, ASecondWalkTakesOnlyWhatEachStepStillNames) {
  struct Case {
    const char* label;
    std::function<void(testing::TemporaryFolder&)> swap;
    int error;       // the second walk's error, 0 for none
    bool newFolder;  // it opens the folder now at the path, not the one first opened
  };
  const Case cases[] = {
      {"nothing changed", [](testing::TemporaryFolder&) {}, 0, false},
      {"a folder on the way swapped for a link",
       [](testing::TemporaryFolder& t) {
         std::filesystem::rename(t / "a", t / "moved");
         t.makeLink("a", t / "moved");
       },
       ELOOP, false},
      {"a folder on the way swapped for another folder",
       [](testing::TemporaryFolder& t) {
         std::filesystem::rename(t / "a", t / "moved");
         t.makeFolder("a/b");
       },
       0, true},
      {"the last folder swapped for a link",
       [](testing::TemporaryFolder& t) {
         std::filesystem::rename(t / "a/b", t / "moved");
         t.makeLink("a/b", t / "moved");
       },
       ELOOP, false},
      {"the last folder gone", [](testing::TemporaryFolder& t) { std::filesystem::rename(t / "a/b", t / "moved"); },
       ENOENT, false},
  };
  for (const Case& c : cases) {
    testing::TemporaryFolder tree;
    tree.makeFolder("a/b");
    const auto files = std::make_shared<testing::FaultyFileSystem>();
    OpenedFolders opened;
    const auto first = opened.openPath(files, tree / "a/b");
    ASSERT_TRUE(first.has_value()) << c.label;
    c.swap(tree);
    files->resetCounts();
    const auto second = opened.openPath(files, tree / "a/b");
    if (c.error != 0) {
      ASSERT_FALSE(second.has_value()) << c.label;
      EXPECT_EQ(second.error().code(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(second.has_value()) << c.label;
    const auto status = (*second)->status().value();
    const platform::FileStatus now = statusOf(tree / "a/b");
    EXPECT_EQ(status.device, now.device) << c.label;
    EXPECT_EQ(status.inode, now.inode) << c.label;
    EXPECT_EQ((*second)->path(), tree / "a/b") << c.label;
    if (c.newFolder) {
      EXPECT_NE(*second, *first) << c.label;
    } else {
      EXPECT_EQ(*second, *first) << c.label;
      EXPECT_EQ(files->calls(Call::openFolderAt), 0) << c.label;
    }
  }
}

// The outcomes of DirectoryHandle::openPath, for texts as they come.
TEST(OpenedFoldersTest, WalksEndAsAWalkFromTheRootEnds) {
  testing::TemporaryFolder tree;
  tree.makeFolder("a/b");
  tree.writeFile("a/file", "x");
  tree.makeLink("a/link", tree / "a/b");
  OpenedFolders opened;
  const auto& fs = platform::linuxFileSystem();
  for (const std::string& text : {tree / "a/b", tree / "a/file", tree / "a/link", tree / "a/none", tree / "a//b/",
                                  std::string("/"), std::string(), std::string("relative/b")}) {
    for (int round = 0; round < 2; ++round) {
      const auto expected = DirectoryHandle::openPath(fs, text);
      const auto walked = opened.openPath(fs, text);
      ASSERT_EQ(walked.has_value(), expected.has_value()) << text;
      if (!expected) {
        EXPECT_EQ(walked.error().code(), expected.error().code()) << text;
        continue;
      }
      EXPECT_EQ((*walked)->path(), (*expected)->path()) << text;
      EXPECT_EQ((*walked)->status()->inode, (*expected)->status()->inode) << text;
    }
  }
  EXPECT_LE(opened.heldCount(), OpenedFolders::heldLimit);
}

}  // namespace
}  // namespace vantle
