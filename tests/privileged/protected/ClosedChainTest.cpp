/*
 * Checks ClosedChain against real folders on disk: an item counts as closed only when it and the
 * folders leading to it belong to accounts in the given set and neither group nor others can write
 * to them. The fixture makes a small tree that starts out closed; the tests then change modes,
 * owners or links in it and ask again. The last two tests do without the fixture, as they judge a
 * folder under /tmp and the root itself.
 */
#include "privileged/protected/ClosedChain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ClosedBase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

// An owner outside kRoot. Giving files to it needs a privileged process, so the chown calls below
// are asserted.
constexpr std::uint32_t kAnn = 501;
const std::set<std::uint32_t> kRoot{0};

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

class ClosedChainTest : public ::testing::Test {
 protected:
  // The folders above the temporary one belong to the machine, so a missing closed chain skips
  // instead of failing. GTEST_SKIP in SetUp also keeps the test body from running, so folder()
  // never dereferences a null pointer.
  void SetUp() override {
    folder_ = testing::closedTemporaryFolder();
    if (!folder_) GTEST_SKIP() << "no folder on this machine has a closed chain up to /";
    folder_->makeFolder("Library/LaunchDaemons");
    folder_->writeFile("Library/LaunchDaemons/x.plist", "<plist/>");
  }
  testing::TemporaryFolder& folder() { return *folder_; }

 private:
  std::unique_ptr<testing::TemporaryFolder> folder_;
};

TEST_F(ClosedChainTest, RootOwnedClosedFoldersAreClosed) {
  EXPECT_TRUE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/x.plist", kRoot));
  EXPECT_TRUE(ClosedChain::isClosed(fs(), folder() / "Library/./LaunchDaemons//x.plist", kRoot));
}

TEST_F(ClosedChainTest, AGroupOrOtherWritableFolderOpensTheChain) {
  const std::string daemons = folder() / "Library/LaunchDaemons";
  ::chmod(daemons.c_str(), 0775);
  // 0775 adds write for the group only and 0757 for others only, so each bit is shown to open the
  // chain by itself.
  EXPECT_FALSE(ClosedChain::isClosed(fs(), daemons + "/x.plist", kRoot));
  ::chmod(daemons.c_str(), 0757);
  EXPECT_FALSE(ClosedChain::isClosed(fs(), daemons + "/x.plist", kRoot));
  ::chmod(daemons.c_str(), 0755);
  ::chmod((daemons + "/x.plist").c_str(), 0664);
  // The folder is back at 0755, so this refusal can come only from the group write bit in the
  // item's own 0664.
  EXPECT_FALSE(ClosedChain::isClosed(fs(), daemons + "/x.plist", kRoot));
}

TEST_F(ClosedChainTest, ALinkIntoAUsersFolderIsNotClosed) {
  const std::string downloads = folder().makeFolder("Users/ann/Downloads", 0755);
  ASSERT_EQ(::chown((folder() / "Users/ann").c_str(), kAnn, 20), 0);
  ASSERT_EQ(::chown(downloads.c_str(), kAnn, 20), 0);
  folder().writeFile("Users/ann/Downloads/evil.plist", "<plist/>");
  folder().makeLink("Library/LaunchDaemons/link.plist", downloads + "/evil.plist");

  // The link lies in a closed folder; what opens the chain is that ann and Downloads, where it
  // leads, belong to 501.
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/link.plist", kRoot));
  // Trusting the user too closes it.
  EXPECT_TRUE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/link.plist", {0, kAnn}));
}

TEST_F(ClosedChainTest, ALinkWithinClosedFoldersIsClosed) {
  folder().makeLink("Library/LaunchDaemons/alias.plist", folder() / "Library/LaunchDaemons/x.plist");
  EXPECT_TRUE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/alias.plist", kRoot));
}

// A link above the item, as /var is on a Mac: judged itself on the path as written, and
// every real folder it leads through judged on the resolved path.
TEST_F(ClosedChainTest, ALinkOnTheWayIsJudgedAndSoIsWhereItLeads) {
  folder().makeLink("Alias", folder() / "Library");
  EXPECT_TRUE(ClosedChain::isClosed(fs(), folder() / "Alias/LaunchDaemons/x.plist", kRoot));

  folder().makeFolder("Open/LaunchDaemons", 0755);
  ::chmod((folder() / "Open").c_str(), 0777);
  folder().writeFile("Open/LaunchDaemons/x.plist", "<plist/>");
  folder().makeLink("OpenAlias", folder() / "Open");
  // Only Open itself is writable by all. LaunchDaemons below it is 0755, so judging just the last
  // folder would wrongly pass this.
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "OpenAlias/LaunchDaemons/x.plist", kRoot));

  // A link another account owns, even into closed folders.
  const std::string owned = folder().makeLink("OwnedAlias", folder() / "Library");
  // lchown changes the link itself; chown would follow it and give Library away instead.
  ASSERT_EQ(::lchown(owned.c_str(), kAnn, 20), 0);
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "OwnedAlias/LaunchDaemons/x.plist", kRoot));
}

// What a caller reads after the check is named in the folders that were judged.
TEST_F(ClosedChainTest, TheClosedItemIsTheResolvedItemInTheJudgedFolder) {
  folder().makeLink("Library/LaunchDaemons/alias.plist", folder() / "Library/LaunchDaemons/x.plist");
  const auto item = ClosedChain::openClosed(fs(), folder() / "Library/LaunchDaemons/alias.plist", kRoot);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name(), "x.plist");
  EXPECT_EQ(item->parent()->currentPath(), folder() / "Library/LaunchDaemons");
  const auto whole = item->readWhole(100);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(std::string(whole->bytes.begin(), whole->bytes.end()), "<plist/>");

  // An empty owner set admits nobody. The root gives null here although isClosed does judge it, as
  // the last test shows.
  EXPECT_EQ(ClosedChain::openClosed(fs(), folder() / "Library/LaunchDaemons/x.plist", {}), nullptr);
  EXPECT_EQ(ClosedChain::openClosed(fs(), "/", kRoot), nullptr);
}

TEST_F(ClosedChainTest, FailuresAndAnEmptyOwnerSetAreNotClosed) {
  folder().makeLink("Library/LaunchDaemons/dangling.plist", folder() / "nowhere");
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/dangling.plist", kRoot));
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/missing.plist", kRoot));
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/x.plist", {}));
  // The folders are root's, so a set that names only another account refuses them.
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder() / "Library/LaunchDaemons/x.plist", {kAnn}));
}

TEST(ClosedChainTmpTest, WorldWritableTmpIsNeverClosed) {
  testing::TemporaryFolder folder;  // under /tmp, mode 1777
  folder.writeFile("x.plist", "");
  EXPECT_FALSE(ClosedChain::isClosed(fs(), folder / "x.plist", {0}));
}

TEST(ClosedChainRootTest, TheRootAloneIsJudgedLikeAnyFolder) {
  struct stat root {};
  ASSERT_EQ(::lstat("/", &root), 0);
  // The expected value comes from lstat, so the test holds whoever owns the root on this machine:
  // mode 0755 masks to 0 and must be closed, 0775 leaves the group bit and must not be.
  EXPECT_EQ(ClosedChain::isClosed(fs(), "/", {root.st_uid}), (root.st_mode & (S_IWGRP | S_IWOTH)) == 0);
  EXPECT_FALSE(ClosedChain::isClosed(fs(), "/", {root.st_uid + 1}));
}

}  // namespace
}  // namespace vantle
