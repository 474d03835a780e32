/*
 * Checks the folder and file operations a ledger is written with, on a real temporary folder. A
 * test first opens the folder, then passes the handle it got to open a new file, rename it over
 * the old one or flush.
 */
#include "privileged/trash/LedgerFiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

TEST(LedgerFilesTest, OpenForWritingMakesAPrivateFileAndNeverFollowsALink) {
  testing::TemporaryFolder root;
  const auto files = LedgerFiles::system();
  const auto folder = files->openFolder(root.path()).value();

  const auto fd = files->openForWriting(*folder, "moved.plist.new");
  ASSERT_TRUE(fd.has_value());
  struct stat s {};
  ASSERT_EQ(::stat((root / "moved.plist.new").c_str(), &s), 0);
  // The mask keeps the set-id and sticky bits, so 0600 is compared as the whole mode.
  EXPECT_EQ(s.st_mode & 07777, 0600u);

  const std::string target = root.writeFile("target", "keep me");
  root.makeLink("link.new", target);
  EXPECT_FALSE(files->openForWriting(*folder, "link.new").has_value());
  // The text "keep me" is seven bytes, so an open that followed the link and truncated its target
  // would show here.
  EXPECT_EQ(std::filesystem::file_size(target), 7u);
}

TEST(LedgerFilesTest, OpenFolderRefusesALinkAnywhereOnThePath) {
  testing::TemporaryFolder root;
  root.makeFolder("real/data", 0700);
  // The link is a middle part of the path, not its end.
  root.makeLink("link", root / "real");
  EXPECT_TRUE(LedgerFiles::system()->openFolder(root / "real/data").has_value());
  EXPECT_FALSE(LedgerFiles::system()->openFolder(root / "link/data").has_value());
}

TEST(LedgerFilesTest, ReplaceSwapsTheFileInOneRename) {
  testing::TemporaryFolder root;
  root.writeFile("moved.plist", "old");
  root.writeFile("moved.plist.new", "new");
  const auto files = LedgerFiles::system();
  const auto folder = files->openFolder(root.path()).value();
  ASSERT_TRUE(files->replace(*folder, "moved.plist.new", "moved.plist").has_value());
  EXPECT_FALSE(std::filesystem::exists(root / "moved.plist.new"));
  EXPECT_EQ(std::filesystem::file_size(root / "moved.plist"), 3u);
  EXPECT_TRUE(files->flushFolder(*folder));
}

}  // namespace
}  // namespace vantle
