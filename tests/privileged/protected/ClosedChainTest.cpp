#include "privileged/protected/ClosedChain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ClosedBase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t kAnn = 501;
const std::set<std::uint32_t> kRoot{0};

class ClosedChainTest : public ::testing::Test {
 protected:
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
  EXPECT_TRUE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/x.plist", kRoot));
  EXPECT_TRUE(ClosedChain::isClosed(folder() / "Library/./LaunchDaemons//x.plist", kRoot));
}

TEST_F(ClosedChainTest, AGroupOrOtherWritableFolderOpensTheChain) {
  const std::string daemons = folder() / "Library/LaunchDaemons";
  ::chmod(daemons.c_str(), 0775);
  EXPECT_FALSE(ClosedChain::isClosed(daemons + "/x.plist", kRoot));
  ::chmod(daemons.c_str(), 0757);
  EXPECT_FALSE(ClosedChain::isClosed(daemons + "/x.plist", kRoot));
  ::chmod(daemons.c_str(), 0755);
  ::chmod((daemons + "/x.plist").c_str(), 0664);
  EXPECT_FALSE(ClosedChain::isClosed(daemons + "/x.plist", kRoot));
}

TEST_F(ClosedChainTest, ALinkIntoAUsersFolderIsNotClosed) {
  const std::string downloads = folder().makeFolder("Users/ann/Downloads", 0755);
  ASSERT_EQ(::chown((folder() / "Users/ann").c_str(), kAnn, 20), 0);
  ASSERT_EQ(::chown(downloads.c_str(), kAnn, 20), 0);
  folder().writeFile("Users/ann/Downloads/evil.plist", "<plist/>");
  folder().makeLink("Library/LaunchDaemons/link.plist", downloads + "/evil.plist");

  EXPECT_FALSE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/link.plist", kRoot));
  // Trusting the user too closes it.
  EXPECT_TRUE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/link.plist", {0, kAnn}));
}

TEST_F(ClosedChainTest, ALinkWithinClosedFoldersIsClosed) {
  folder().makeLink("Library/LaunchDaemons/alias.plist", folder() / "Library/LaunchDaemons/x.plist");
  EXPECT_TRUE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/alias.plist", kRoot));
}

TEST_F(ClosedChainTest, FailuresAndAnEmptyOwnerSetAreNotClosed) {
  folder().makeLink("Library/LaunchDaemons/dangling.plist", folder() / "nowhere");
  EXPECT_FALSE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/dangling.plist", kRoot));
  EXPECT_FALSE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/missing.plist", kRoot));
  EXPECT_FALSE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/x.plist", {}));
  EXPECT_FALSE(ClosedChain::isClosed(folder() / "Library/LaunchDaemons/x.plist", {kAnn}));
}

TEST(ClosedChainTmpTest, WorldWritableTmpIsNeverClosed) {
  testing::TemporaryFolder folder;  // under /tmp, mode 1777
  folder.writeFile("x.plist", "");
  EXPECT_FALSE(ClosedChain::isClosed(folder / "x.plist", {0}));
}

}  // namespace
}  // namespace vantle
