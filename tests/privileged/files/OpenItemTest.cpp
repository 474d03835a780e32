/*
 * Tests how OpenItem finds an item, describes it and reads it. Opening checks the path text,
 * resolves the parent folder and records facts about the item itself without following a final
 * link. readWhole later goes back through the held parent and must find the same regular file,
 * within the caller's limit. Most tests build a small tree in a temporary folder, open an item,
 * and in the later ones change the tree before reading, to show what a read still accepts.
 */
#include "privileged/files/OpenItem.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

// The iterator pair copies the whole range by length, so the comparison doesn't depend on a
// terminator.
std::string bytesOf(const OpenItem::WholeFile& file) { return {file.bytes.begin(), file.bytes.end()}; }

TEST(OpenItemTest, BrokenPathRulesGiveInvalidArgument) {
  // Covers the root, which has no name inside a parent, then relative paths, dot components,
  // control characters and the empty text.
  for (const char* path : {"/", "relative", "relative/x", "/a/../b", "/a/./b", "/a\nb", "/a\tb", ""}) {
    auto item = OpenItem::openPath(fs(), path);
    ASSERT_FALSE(item.has_value()) << path;
    EXPECT_EQ(item.error().code(), EINVAL) << path;
  }
}

TEST(OpenItemTest, BytesThatAreNotUtf8AreRefusedBeforeAnythingIsOpened) {
  testing::TemporaryFolder folder;
  // These three bytes are U+FFFD, the character a lossy conversion puts in place of a bad byte
  // such as \xff. If the name were converted instead of refused, this other file would be opened.
  folder.writeFile("\xEF\xBF\xBD", "look-alike");
  folder.writeFile("\xff", "named");
  // A bad byte is refused as the last component and as a folder on the way. In the last path \xC3
  // starts a two-byte sequence that the slash cuts short. A lookup would have given ENOTDIR or
  // ENOENT for the second and third paths, so EILSEQ shows that the text was checked first.
  for (const std::string& path : {folder / "\xff", folder / "\xff/x", folder / "a\xC3/x"}) {
    auto item = OpenItem::openPath(fs(), path);
    ASSERT_FALSE(item.has_value()) << path;
    EXPECT_EQ(item.error().code(), EILSEQ) << path;
  }
  auto parent = *DirectoryHandle::openPath(fs(), folder.path());
  EXPECT_EQ(OpenItem::inFolder(parent, "\xff").error().code(), EILSEQ);
  // The explicit length of 7 keeps the NUL and the three letters after it. Cut at the NUL, the
  // name would be that of the look-alike file, which exists.
  EXPECT_EQ(OpenItem::inFolder(parent, std::string("\xEF\xBF\xBD\0zzz", 7)).error().code(), EINVAL);
}

TEST(OpenItemTest, ItemIsNamedInsideItsResolvedParent) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real");
  folder.writeFile("real/x", "12345");
  folder.makeLink("link", folder / "real");

  auto item = OpenItem::openPath(fs(), folder / "link/x");
  ASSERT_TRUE(item.has_value());
  // The link in the parent part is resolved, so the path shows the real folder and not the text
  // that was asked for.
  EXPECT_EQ((*item)->path(), folder / "real/x");
  EXPECT_EQ((*item)->name(), "x");
  EXPECT_EQ((*item)->parent()->path(), folder / "real");
  EXPECT_EQ((*item)->size(), 5);
  EXPECT_EQ((*item)->owner(), ::geteuid());
  EXPECT_TRUE(S_ISREG(*(*item)->mode()));
  EXPECT_EQ((*item)->identity(), ItemIdentity::ofPath(fs(), folder / "real/x"));
}

TEST(OpenItemTest, ALinkIsDescribedAsItself) {
  testing::TemporaryFolder folder;
  folder.writeFile("target", "contents");
  folder.makeLink("link", folder / "target");
  auto item = OpenItem::openPath(fs(), folder / "link");
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(S_ISLNK(*(*item)->mode()));
  EXPECT_EQ((*item)->identity(), ItemIdentity::ofPath(fs(), folder / "link"));
  // Comparing with the target as well rules out an identity taken by following the link.
  EXPECT_NE((*item)->identity(), ItemIdentity::ofPath(fs(), folder / "target"));
}

TEST(OpenItemTest, MissingItemsAndFoldersFailWithTheirErrors) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "");
  EXPECT_EQ(OpenItem::openPath(fs(), folder / "missing").error().code(), ENOENT);
  EXPECT_EQ(OpenItem::openPath(fs(), folder / "missing/x").error().code(), ENOENT);
  // Here a regular file stands where a folder is needed, which is a different error from a missing
  // folder.
  EXPECT_EQ(OpenItem::openPath(fs(), folder / "file/x").error().code(), ENOTDIR);
}

TEST(OpenItemTest, ItemAtTheRootHasASingleSlash) {
  auto item = OpenItem::openPath(fs(), "/tmp");
  ASSERT_TRUE(item.has_value());
  // Joining the parent "/" and the name with another slash would give "//tmp".
  EXPECT_EQ((*item)->path(), "/tmp");
  EXPECT_EQ((*item)->parent()->path(), "/");
}

TEST(OpenItemTest, NotYetExistingItemHasNoFacts) {
  testing::TemporaryFolder folder;
  auto parent = *DirectoryHandle::openPath(fs(), folder.path());
  // The caller supplies an open parent and a name; nothing has to exist under that name, so the
  // path is known while the facts stay empty.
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

  auto ten = *OpenItem::openPath(fs(), folder / "ten");
  auto whole = ten->readWhole(10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(bytesOf(*whole), "0123456789");
  EXPECT_EQ(whole->status.size, 10);
  // The limit is inclusive: ten bytes pass with 10 and are refused with 9, and no shortened
  // content is handed back.
  EXPECT_FALSE(ten->readWhole(9).has_value());

  EXPECT_FALSE((*OpenItem::openPath(fs(), folder / "eleven"))->readWhole(10).has_value());
  // A limit of 0 is valid and is enough for an empty file, so success with no bytes must stay
  // distinct from failure.
  auto empty = (*OpenItem::openPath(fs(), folder / "empty"))->readWhole(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes.empty());
}

// The memory a read takes follows the file, not the limit asked for.
TEST(OpenItemTest, ReadWholeTakesAnyLimitWithoutReservingIt) {
  testing::TemporaryFolder folder;
  folder.writeFile("small", "abc");
  const auto item = *OpenItem::openPath(fs(), folder / "small");
  // The limits are the exact size, 1 TiB, and the largest value, where computing limit + 1 would
  // overflow.
  for (const std::int64_t limit : {std::int64_t{3}, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
    auto whole = item->readWhole(limit);
    ASSERT_TRUE(whole.has_value()) << limit;
    EXPECT_EQ(bytesOf(*whole), "abc");
    // Three bytes may take some spare room, but a buffer sized from the larger limits would go far
    // past 1 MiB.
    EXPECT_LT(whole->bytes.capacity(), 1u << 20) << limit;
  }
  // A negative limit fails even though the file is there and readable.
  EXPECT_FALSE(item->readWhole(-1).has_value());
}

TEST(OpenItemTest, ReadWholeRefusesFoldersLinksFifosAndReplacedFiles) {
  testing::TemporaryFolder folder;
  folder.makeFolder("folder");
  folder.writeFile("target", "data");
  folder.makeLink("link", folder / "target");
  folder.writeFile("replaced", "old!");
  folder.writeFile("swapped", "old!");

  EXPECT_FALSE((*OpenItem::openPath(fs(), folder / "folder"))->readWhole(100).has_value());
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE((*OpenItem::openPath(fs(), folder / "fifo"))->readWhole(100).has_value());
  // The link's target is a readable regular file well under the limit, so the refusal is due to
  // the link itself.
  EXPECT_FALSE((*OpenItem::openPath(fs(), folder / "link"))->readWhole(100).has_value());

  // Replaced by another file of the same size after the item was opened.
  auto replaced = *OpenItem::openPath(fs(), folder / "replaced");
  // Written while the old file still exists, so the two can't share an inode number; the equal
  // size gives no hint of the change.
  folder.writeFile("replacement", "new!");
  std::filesystem::rename(folder / "replacement", folder / "replaced");
  EXPECT_FALSE(replaced->readWhole(100).has_value());

  // Swapped for a FIFO, whose open would wait for a writer if it could block.
  folder.writeFile("piped", "old!");
  auto piped = *OpenItem::openPath(fs(), folder / "piped");
  std::filesystem::remove(folder / "piped");
  // Nobody ever opens the writing end, so a blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((folder / "piped").c_str(), 0600), 0);
  EXPECT_FALSE(piped->readWhole(100).has_value());

  // Swapped for a link to a file with the expected bytes.
  auto swapped = *OpenItem::openPath(fs(), folder / "swapped");
  std::filesystem::remove(folder / "swapped");
  // The target's "data" is as long as "old!", so a check of size alone after following the link
  // would pass.
  folder.makeLink("swapped", folder / "target");
  EXPECT_FALSE(swapped->readWhole(100).has_value());
}

TEST(OpenItemTest, ReadWholeGoesThroughTheParentNotThePath) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  folder.writeFile("before/file", "kept");
  auto item = *OpenItem::openPath(fs(), folder / "before/file");
  // The folder moves away and a decoy takes its name: the item is still read where it is.
  std::filesystem::rename(folder / "before", folder / "after");
  // The decoy sits at the very path the item was opened by, so reading by path would return
  // "decoy".
  folder.makeFolder("before");
  folder.writeFile("before/file", "decoy");
  auto whole = item->readWhole(100);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(bytesOf(*whole), "kept");
}

}  // namespace
}  // namespace vantle
