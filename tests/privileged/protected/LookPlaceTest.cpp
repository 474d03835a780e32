#include "privileged/protected/LookPlace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "privileged/protected/FolderLooks.h"
#include "tests/privileged/protected/FindingPrinter.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::Follow;
using ProtectedData::Finding;
using ProtectedData::LookPlace;
using Call = testing::FaultyFileSystem::Call;

class LookPlaceTest : public ::testing::Test {
 protected:
  const std::shared_ptr<testing::FaultyFileSystem> fs = std::make_shared<testing::FaultyFileSystem>();
  testing::TemporaryFolder folder;
  const std::string music = folder.makeFolder("Music");
  DirectoryHandle::Pointer holder = DirectoryHandle::openPath(fs, music).value();

  platform::FileStatus ownStatus(const std::string& name) const {
    return fs->statusAt(holder->descriptor(), name, Follow::no).value();
  }
};

// A judged status answers for the entry itself, and for stat wherever stat and lstat
// agree; a link is still followed by asking.
TEST_F(LookPlaceTest, AJudgedStatusAnswersOnlyWhereStatAndLstatAgree) {
  folder.makeFolder("Music/Old");
  folder.makeLink("Music/Link", music + "/Old");
  const platform::FileStatus old = ownStatus("Old");
  const platform::FileStatus link = ownStatus("Link");
  struct Case {
    const char* label;
    std::string name;
    platform::FileStatus judged;
    Follow follow;
    mode_t type;
    int asked;
  };
  const Case cases[] = {
      {"a folder, lstat", "Old", old, Follow::no, S_IFDIR, 0},
      {"a folder, stat", "Old", old, Follow::yes, S_IFDIR, 0},
      {"a link, lstat", "Link", link, Follow::no, S_IFLNK, 0},
      {"a link, stat: its target", "Link", link, Follow::yes, S_IFDIR, 1},
  };
  for (const Case& c : cases) {
    fs->resetCounts();
    const auto status = LookPlace::in(holder, c.name, c.judged).status(c.follow);
    ASSERT_TRUE(status.has_value()) << c.label;
    EXPECT_EQ(status->mode & S_IFMT, c.type) << c.label;
    EXPECT_EQ(fs->calls(Call::statusAt), c.asked) << c.label;
  }
  // A name that is no entry name is refused as without a judged status.
  EXPECT_EQ(LookPlace::in(holder, "a/b", old).status(Follow::no).error().code(), EINVAL);
}

// The entry judged a folder is swapped for a link to a plain folder before the look
// reads it: the listing still refuses the link, so the look cannot answer nothing for a
// folder whose names it never read.
TEST_F(LookPlaceTest, AJudgedFolderSwappedForALinkIsNotReadThroughIt) {
  folder.makeFolder("Music/Old/Songs.musiclibrary");
  folder.makeFolder("Elsewhere/Plain");
  const LookPlace place = LookPlace::in(holder, "Old", ownStatus("Old"));
  std::filesystem::rename(music + "/Old", folder.path() + "/Kept");
  folder.makeLink("Music/Old", folder.path() + "/Elsewhere");

  EXPECT_NE(ProtectedData::lookForLibraries(place), Finding::nothing);
  EXPECT_NE(ProtectedData::lookForWork(place, "/Library/Caches/Old"), Finding::nothing);
  EXPECT_EQ(place.list(100).error().code(), ELOOP);
}

}  // namespace
}  // namespace vantle
