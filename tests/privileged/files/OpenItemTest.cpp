#include "privileged/files/OpenItem.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

std::string bytesOf(const OpenItem::WholeFile& file) { return {file.bytes.begin(), file.bytes.end()}; }

TEST(OpenItemTest, BrokenPathRulesGiveInvalidArgument) {
  for (const char* path : {"/", "relative", "relative/x", "/a/../b", "/a/./b", "/a\nb", "/a\tb", ""}) {
    auto item = OpenItem::openPath(path);
    ASSERT_FALSE(item.has_value()) << path;
    EXPECT_EQ(item.error().code(), EINVAL) << path;
  }
}

TEST(OpenItemTest, ItemIsNamedInsideItsResolvedParent) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real");
  folder.writeFile("real/x", "12345");
  folder.makeLink("link", folder / "real");

  auto item = OpenItem::openPath(folder / "link/x");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)->path(), folder / "real/x");
  EXPECT_EQ((*item)->name(), "x");
  EXPECT_EQ((*item)->parent()->path(), folder / "real");
  EXPECT_EQ((*item)->size(), 5);
  EXPECT_EQ((*item)->owner(), ::geteuid());
  EXPECT_TRUE(S_ISREG(*(*item)->mode()));
  EXPECT_EQ((*item)->identity(), ItemIdentity::ofPath(folder / "real/x"));
}

TEST(OpenItemTest, ALinkIsDescribedAsItself) {
  testing::TemporaryFolder folder;
  folder.writeFile("target", "contents");
  folder.makeLink("link", folder / "target");
  auto item = OpenItem::openPath(folder / "link");
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(S_ISLNK(*(*item)->mode()));
  EXPECT_EQ((*item)->identity(), ItemIdentity::ofPath(folder / "link"));
  EXPECT_NE((*item)->identity(), ItemIdentity::ofPath(folder / "target"));
}

TEST(OpenItemTest, MissingItemsAndFoldersFailWithTheirErrors) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "");
  EXPECT_EQ(OpenItem::openPath(folder / "missing").error().code(), ENOENT);
  EXPECT_EQ(OpenItem::openPath(folder / "missing/x").error().code(), ENOENT);
  EXPECT_EQ(OpenItem::openPath(folder / "file/x").error().code(), ENOTDIR);
}

TEST(OpenItemTest, ItemAtTheRootHasASingleSlash) {
  auto item = OpenItem::openPath("/tmp");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)->path(), "/tmp");
  EXPECT_EQ((*item)->parent()->path(), "/");
}

TEST(OpenItemTest, NotYetExistingItemHasNoFacts) {
  testing::TemporaryFolder folder;
  auto parent = *DirectoryHandle::openPath(folder.path());
  auto item = OpenItem::notYetExisting(parent, "later");
  EXPECT_EQ(item->path(), folder / "later");
  EXPECT_FALSE(item->identity() || item->owner() || item->mode() || item->size());
  EXPECT_FALSE(item->readWhole(100).has_value());
}

TEST(OpenItemTest, ReadWholeReadsUpToTheLimitAndNotOneByteMore) {
  testing::TemporaryFolder folder;
  folder.writeFile("ten", "0123456789");
  folder.writeFile("eleven", "0123456789A");
  folder.writeFile("empty", "");

  auto ten = *OpenItem::openPath(folder / "ten");
  auto whole = ten->readWhole(10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(bytesOf(*whole), "0123456789");
  EXPECT_EQ(whole->status.size, 10);
  EXPECT_FALSE(ten->readWhole(9).has_value());

  EXPECT_FALSE((*OpenItem::openPath(folder / "eleven"))->readWhole(10).has_value());
  auto empty = (*OpenItem::openPath(folder / "empty"))->readWhole(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes.empty());
}

TEST(OpenItemTest, ReadWholeRefusesFoldersLinksAndReplacedFiles) {
  testing::TemporaryFolder folder;
  folder.makeFolder("folder");
  folder.writeFile("target", "data");
  folder.makeLink("link", folder / "target");
  folder.writeFile("replaced", "old!");
  folder.writeFile("swapped", "old!");

  EXPECT_FALSE((*OpenItem::openPath(folder / "folder"))->readWhole(100).has_value());
  EXPECT_FALSE((*OpenItem::openPath(folder / "link"))->readWhole(100).has_value());

  // Replaced by another file of the same size after the item was opened.
  auto replaced = *OpenItem::openPath(folder / "replaced");
  folder.writeFile("replacement", "new!");
  std::filesystem::rename(folder / "replacement", folder / "replaced");
  EXPECT_FALSE(replaced->readWhole(100).has_value());

  // Swapped for a link to a file with the expected bytes.
  auto swapped = *OpenItem::openPath(folder / "swapped");
  std::filesystem::remove(folder / "swapped");
  folder.makeLink("swapped", folder / "target");
  EXPECT_FALSE(swapped->readWhole(100).has_value());
}

TEST(OpenItemTest, ReadWholeGoesThroughTheParentNotThePath) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  folder.writeFile("before/file", "kept");
  auto item = *OpenItem::openPath(folder / "before/file");
  // The folder moves away and a decoy takes its name: the item is still read where it is.
  std::filesystem::rename(folder / "before", folder / "after");
  folder.makeFolder("before");
  folder.writeFile("before/file", "decoy");
  auto whole = item->readWhole(100);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(bytesOf(*whole), "kept");
}

}  // namespace
}  // namespace vantle
