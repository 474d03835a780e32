/*
 * Checks which folders and programs the privileged side accepts as a starting point, judged by who
 * owns them and who could have changed the way to them. The tests work in a small tree that root
 * owns, with two home folders handed to other accounts, and a row changes or picks one thing in
 * it. The questions concern machine-wide folders, an account's own Library and a single program. A
 * refusal shows as an empty optional, and an accepted folder as its resolved path.
 */
#include "privileged/policy/PolicyRoots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/ClosedBase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

constexpr std::uint32_t kAnn = 501;
constexpr std::uint32_t kBob = 502;

// A tree where only root may write, each row arranging one thing in it.
class PolicyRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only root may give files to other accounts, and the ownership rows would mean nothing
    // without that.
    if (::geteuid() != 0) GTEST_SKIP() << "the fixture gives folders to other accounts";
    ASSERT_TRUE(closed);
    for (const char* folder : {"Library/Caches", "Library/Logs", "open", "Users/ann/Library", "Users/bob/Library",
                               "Applications/Tool.app/Contents/Helpers"}) {
      root.makeFolder(folder);
    }
    root.writeFile("Applications/Tool.app/Contents/Helpers/vantle", "tool", 0755);
    for (const char* owned : {"Users/ann", "Users/ann/Library"}) give(owned, kAnn);
    for (const char* owned : {"Users/bob", "Users/bob/Library"}) give(owned, kBob);
  }
  // lchown, so a link would be given away itself rather than what it leads to.
  void give(const std::string& relative, std::uint32_t owner) const {
    ASSERT_EQ(::lchown((root / relative).c_str(), owner, 20), 0) << relative;
  }

  // Declared before root, which is a reference into it: members are initialised in this order.
  std::unique_ptr<testing::TemporaryFolder> closed = testing::closedTemporaryFolder();
  testing::TemporaryFolder& root = *closed;
};

// Each refused row breaks a condition on the way from the top folder to the entry. The sticky bit
// of open does not help: a folder below a world-writable one is refused.
TEST_F(PolicyRootsTest, AMachineRootIsTakenOnlyWhereRootAloneCouldHavePutIt) {
  root.makeLink("Library/Linked", root / "Library/Caches");
  root.makeLink("Linked", root / "Library");
  ::chmod((root / "open").c_str(), 01777);
  root.makeFolder("open/Inside");
  root.makeFolder("Library/GroupWritable", 0775);
  root.makeFolder("Library/Owned");
  give("Library/Owned", kAnn);
  root.writeFile("Library/File", "x");
  const struct {
    const char* label;
    std::string entry;
    bool taken;
  } cases[] = {
      {"a folder root owns and alone may write", root / "Library/Caches", true},
      {"the same with a trailing slash", root / "Library/Caches/", true},
      {"a link to such a folder", root / "Library/Linked", false},
      {"a folder below a link", root / "Linked/Caches", false},
      {"a folder below one everybody may write", root / "open/Inside", false},
      {"a folder its group may write", root / "Library/GroupWritable", false},
      {"a folder of an account", root / "Library/Owned", false},
      {"a file", root / "Library/File", false},
      {"nothing", root / "Library/Missing", false},
      {"a relative text", "Library/Caches", false},
  };
  for (const auto& row : cases) {
    const auto taken = PolicyRoots::machineRoot(fs(), row.entry, 0);
    EXPECT_EQ(taken.has_value(), row.taken) << row.label;
    if (taken) {
      // Both accepted spellings give the one path, so the trailing slash is gone from the answer.
      EXPECT_EQ(*taken, root / "Library/Caches") << row.label;
    }
  }
  EXPECT_EQ(
      PolicyRoots::machineRoots(fs(), {root / "Library/Logs", root / "Library/Linked", root / "Library/Caches"}, 0),
      (std::vector<std::string>{root / "Library/Logs", root / "Library/Caches"}));

  // Taken together, in lists that share entries and the folders above them, in either
  // order, each entry is judged as it is alone.
  std::vector<std::string> entries;
  // Two rows are accepted and both give Library/Caches, so the expected list holds it twice:
  // duplicates stay. It is also the same read backwards, which is why one list serves both orders.
  std::vector<std::string> expected;
  for (const auto& row : cases) {
    entries.push_back(row.entry);
    if (row.taken) expected.push_back(root / "Library/Caches");
  }
  const std::vector<std::string> reversed(entries.rbegin(), entries.rend());
  const auto together = PolicyRoots::machineRootLists(fs(), {&reversed, &entries}, 0);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_EQ(together[0], expected);
  EXPECT_EQ(together[1], expected);
}

// The rows run on one tree: each make changes it just before the question, and the end of the loop
// undoes it. The annie row shows that the answer is the resolved path: asked for Users/annie, it
// gives Users/ann/Library.
TEST_F(PolicyRootsTest, AHomeLibraryIsARealFolderOfTheAccountInItsResolvedHome) {
  const std::string ann = root / "Users/ann";
  const std::string library = ann + "/Library";
  const struct {
    const char* label;
    std::function<void()> make;
    std::string home;
    std::optional<std::string> library;
  } cases[] = {
      {"its own folder", [] {}, ann, library},
      {"its home written through a link root made", [&] { root.makeLink("Users/annie", ann); }, root / "Users/annie",
       library},
      {"a link in the Library's place",
       [&] {
         // The folder is moved aside, not deleted, so that the loop can put it back.
         std::filesystem::rename(library, library + ".real"), root.makeLink("Users/ann/Library", root / "Library");
       },
       ann, std::nullopt},
      {"a Library of another account", [&] { give("Users/ann/Library", kBob); }, ann, std::nullopt},
      {"another account's home", [] {}, root / "Users/bob", std::nullopt},
      {"a home below a folder others may write", [&] { ::chmod((root / "Users").c_str(), 0777); }, ann, std::nullopt},
      {"a home of a third account", [&] { give("Users/ann", kBob); }, ann, std::nullopt},
      {"no home", [] {}, root / "Users/nobody", std::nullopt},
  };
  for (const auto& row : cases) {
    row.make();
    EXPECT_EQ(PolicyRoots::homeLibrary(fs(), row.home, kAnn, 0), row.library) << row.label;
    // Put back what the row changed.
    if (std::filesystem::is_symlink(library)) {
      std::filesystem::remove(library);
      std::filesystem::rename(library + ".real", library);
    }
    std::filesystem::remove(root / "Users/annie");
    ::chmod((root / "Users").c_str(), 0755);
    give("Users/ann", kAnn);
    give("Users/ann/Library", kAnn);
  }
}

TEST_F(PolicyRootsTest, ATrustedProgramIsARegularFileOfRootsInFoldersRootAloneMayChange) {
  const std::string helpers = root / "Applications/Tool.app/Contents/Helpers";
  const std::string tool = helpers + "/vantle";
  // Root's own executable, so the link to it can be refused only for being a link.
  root.writeFile("elsewhere", "x", 0755);
  root.makeLink("Applications/Tool.app/Contents/Helpers/linked", root / "elsewhere");
  root.writeFile("Applications/Tool.app/Contents/Helpers/open", "x", 0777);
  root.writeFile("Applications/Tool.app/Contents/Helpers/owned", "x", 0755);
  give("Applications/Tool.app/Contents/Helpers/owned", kAnn);
  const struct {
    const char* label;
    std::string path;
    bool taken;
  } cases[] = {
      {"root's program", tool, true},
      {"a link to root's program", helpers + "/linked", false},
      {"a program anybody may write", helpers + "/open", false},
      {"a program of an account", helpers + "/owned", false},
      {"a folder", helpers, false},
      {"nothing", helpers + "/missing", false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(PolicyRoots::trustedProgram(fs(), row.path, 0).has_value(), row.taken) << row.label;
  }
  // The file itself is unchanged and was accepted above; one folder on its way that an account
  // owns is enough to refuse it. It comes last because nothing puts the folder back.
  give("Applications/Tool.app/Contents/Helpers", kAnn);
  EXPECT_FALSE(PolicyRoots::trustedProgram(fs(), tool, 0).has_value()) << "in a folder of an account";
}

}  // namespace
}  // namespace vantle
