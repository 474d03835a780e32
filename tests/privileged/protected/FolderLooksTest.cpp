/*
 * Checks the looks that tell whether a folder holds something to keep: documents in a container,
 * work among caches, or media libraries. The tests build real trees and run the looks through a
 * file system double that can fail chosen calls by entry name and count calls, so both the answers
 * and the disk reads behind them are checked. Where a look can also be asked through an open
 * parent folder, its answer is compared with the one by path. Some tests bind a WholeLook for
 * their scope, under which looks share answers, count entries and can be stopped.
 */
#include "privileged/protected/FolderLooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tests/privileged/protected/AtPlace.h"
#include "tests/privileged/protected/CrowdedFileSystem.h"
#include "tests/privileged/protected/FindingPrinter.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::Follow;
using ProtectedData::Finding;
using ProtectedData::Unlisted;
using ProtectedData::WholeLook;
using Call = testing::FaultyFileSystem::Call;
using testing::CrowdedFileSystem;

// The text goes along with the place because the entries are read from the open folder, while the
// path decides whether the folder lies in Caches and is scanned at all.
std::optional<Finding> workAtPlace(const std::shared_ptr<platform::FileSystem>& fs, const std::string& path) {
  return testing::atPlace(fs, path, [](const ProtectedData::LookPlace& place, const std::string& text) {
    return ProtectedData::lookForWork(place, text);
  });
}

std::optional<Finding> librariesAtPlace(const std::shared_ptr<platform::FileSystem>& fs, const std::string& path) {
  return testing::atPlace(fs, path, [](const ProtectedData::LookPlace& place, const std::string&) {
    return ProtectedData::lookForLibraries(place);
  });
}

// The callbacks capture this, so the object must stay where it was made; its atomic members
// already rule out copying and moving. stop and entries are declared before look, so they exist
// before it is made and outlive it.
struct Stoppable {
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> entries{0};
  WholeLook::Pointer look = WholeLook::make([this] { return stop.load(); },
                                            [this](std::int64_t n) { entries.fetch_add(n); });
};

class FolderLooksTest : public ::testing::Test {
 protected:
  const std::shared_ptr<testing::FaultyFileSystem> fs = std::make_shared<testing::FaultyFileSystem>();
  testing::TemporaryFolder folder;
  // Must stay below folder, since members are initialized in the order they are declared.
  const std::string home = folder.makeFolder("Users/ann");
};

TEST_F(FolderLooksTest, ListingsGiveNamesOrWhyTheyCouldNot) {
  folder.makeFolder("Users/ann/Data/two");
  folder.writeFile("Users/ann/Data/one", "");
  folder.writeFile("Users/ann/file", "");
  folder.makeLink("Users/ann/link", home + "/Data");
  // Sorted because a folder's entries come in no promised order, while the comparisons below need
  // one.
  const auto names = [&](const std::string& path, Follow follow) {
    auto listed = ProtectedData::listEntries(fs, path, follow);
    if (listed) std::sort(listed->begin(), listed->end());
    return listed;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(home + "/Data", Follow::no), (Names{"one", "two"}));
  EXPECT_EQ(names(home + "/link", Follow::yes), (Names{"one", "two"}));
  // An unfollowed link, a file, a missing path and a path below a file all give an empty list, not
  // an error: there is nothing in them to hold. An error is kept for a folder that may hold
  // entries nobody could see.
  EXPECT_EQ(names(home + "/link", Follow::no), Names{});
  EXPECT_EQ(names(home + "/file", Follow::yes), Names{});
  EXPECT_EQ(names(home + "/missing", Follow::yes), Names{});
  EXPECT_EQ(names(home + "/file/below", Follow::no), Names{});

  fs->fail(Call::listFolder, EACCES, "Data");
  EXPECT_EQ(names(home + "/Data", Follow::no), std::unexpected(Unlisted::closed));
  // The fault is set on the name Data, yet asking through link meets it too, since the link leads
  // there.
  EXPECT_EQ(names(home + "/link", Follow::yes), std::unexpected(Unlisted::closed));
  fs->healAll();
  // A status that fails for another reason than absence must not pass for a missing folder, which
  // would read as empty.
  fs->fail(Call::statusAt, EIO, "Data");
  EXPECT_EQ(names(home + "/Data", Follow::no), std::unexpected(Unlisted::closed));

  // The double's default of 100001 entries is one more than a listing accepts.
  const auto crowded = std::make_shared<CrowdedFileSystem>("Data");
  EXPECT_EQ(ProtectedData::listEntries(crowded, home + "/Data", Follow::no), std::unexpected(Unlisted::tooMany));
}

TEST_F(FolderLooksTest, AFolderOfExactlyTheLimitIsReadAndOneMoreIsTooMany) {
  const std::string many = folder.makeFolder("Users/ann/Many");
  // The made-up entries are plain files named by number, so a look finds no library among them and
  // no folder to go down into.
  const auto atLimit = std::make_shared<CrowdedFileSystem>("Many", 100000);
  auto listed = ProtectedData::listEntries(atLimit, many, Follow::no);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 100000u);
  EXPECT_EQ(ProtectedData::lookForLibraries(atLimit, many), Finding::nothing);

  const auto pastLimit = std::make_shared<CrowdedFileSystem>("Many", 100001);
  EXPECT_EQ(ProtectedData::listEntries(pastLimit, many, Follow::no), std::unexpected(Unlisted::tooMany));
  EXPECT_EQ(ProtectedData::lookForLibraries(pastLimit, many), Finding::tooMany);

  // A walk reads no more of a folder than a listing does.
  for (const auto& [fileSystem, finding] : {std::pair{atLimit, Finding::nothing}, {pastLimit, Finding::tooMany}}) {
    // Made anew for each case, so that entries, stops and answers start from zero.
    Stoppable whole;
    const WholeLook::Binding binding(whole.look);
    EXPECT_EQ(ProtectedData::lookForLibraries(fileSystem, many), finding);
    // At the limit all 100000 entries are counted; past it the listing comes back without entries,
    // so nothing is.
    EXPECT_EQ(whole.entries, finding == Finding::nothing ? 100000 : 0);
    // A folder too large is an answer, not a stop: it is kept.
    EXPECT_EQ(whole.look->stops, 0);
    EXPECT_EQ(whole.look->answerCount(), 1u);
  }
}

TEST_F(FolderLooksTest, ContainerDocumentsBesidesTheSystemsOwnNames) {
  const std::string container = home + "/Library/Containers/com.example.Editor";
  const std::string documents = folder.makeFolder("Users/ann/Library/Containers/com.example.Editor/Data/Documents");
  folder.makeFolder("Users/ann/Library/Containers/com.example.Editor/Data/Library");
  folder.writeFile("Users/ann/Library/Containers/com.example.Editor/Data/Documents/.DS_Store", "");
  EXPECT_FALSE(ProtectedData::containerHoldsDocuments(fs, container));
  folder.writeFile("Users/ann/Library/Containers/com.example.Editor/Data/Documents/.localized", "");
  EXPECT_FALSE(ProtectedData::containerHoldsDocuments(fs, container));

  struct Case {
    const char* label;
    std::string path;
    bool holds;
  };
  folder.writeFile("Users/ann/Library/Containers/com.example.Editor/Data/Documents/report.pdf", "%PDF");
  folder.makeFolder("Users/ann/library/CONTAINERS/com.example.Editor/Data/Documents");
  folder.writeFile("Users/ann/library/CONTAINERS/com.example.Editor/Data/Documents/notes.txt", "");
  // The expected values follow from where the path lies: only the container itself or its Data
  // folder is asked about documents. In the letter case entry the path ends in DATA while the tree
  // was made with Data, so on a case-sensitive disk the answer has to come from the container's
  // own Data/Documents.
  const Case cases[] = {
      {"the container", container, true},
      {"its Data folder", container + "/Data", true},
      {"with a trailing slash", container + "/Data/", true},
      {"the rule in any letter case", home + "/library/CONTAINERS/com.example.Editor/DATA", true},
      {"deeper than Data", container + "/Data/Library", false},
      {"inside Documents (another rule's)", container + "/Data/Documents", false},
      {"the Containers folder", home + "/Library/Containers", false},
      {"Containers outside a Library", folder / "Users/ann/Containers/com.example.Editor", false},
      {"Containers as the first component", "/Containers/com.example.Editor", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::containerHoldsDocuments(fs, c.path), c.holds) << c.label;
  EXPECT_TRUE(ProtectedData::containerHoldsDocuments(fs, container));

  // Case matters for the system's names: .ds_store is somebody's file.
  std::filesystem::remove(documents + "/report.pdf");
  folder.writeFile("Users/ann/Library/Containers/com.example.Editor/Data/Documents/.ds_store", "");
  EXPECT_TRUE(ProtectedData::containerHoldsDocuments(fs, container));
}

TEST_F(FolderLooksTest, ContainerDocumentsThatCannotBeReadCountAsHeld) {
  const std::string container = home + "/Library/Containers/com.example.Editor";
  folder.makeFolder("Users/ann/Library/Containers/com.example.Editor/Data/Documents");
  // An empty Documents folder holds nothing, so the answers of true that follow can come only from
  // the faults.
  EXPECT_FALSE(ProtectedData::containerHoldsDocuments(fs, container));
  fs->fail(Call::listFolder, EACCES, "Documents");
  EXPECT_TRUE(ProtectedData::containerHoldsDocuments(fs, container));
  fs->healAll();
  fs->fail(Call::statusAt, EIO, "Documents");
  EXPECT_TRUE(ProtectedData::containerHoldsDocuments(fs, container));
  fs->healAll();
  // This double has no faults set; the folder is merely too large to list, and that counts as held
  // too.
  EXPECT_TRUE(ProtectedData::containerHoldsDocuments(std::make_shared<CrowdedFileSystem>("Documents"), container));

  // No Documents folder, or something else in its place: nothing to keep.
  const std::string other = home + "/Library/Containers/com.example.Other";
  // Nothing exists at this path yet. The next check has a Data folder, but with a file named
  // Documents in it.
  EXPECT_FALSE(ProtectedData::containerHoldsDocuments(fs, other));
  folder.makeFolder("Users/ann/Library/Containers/com.example.Other/Data");
  folder.writeFile("Users/ann/Library/Containers/com.example.Other/Data/Documents", "a file");
  EXPECT_FALSE(ProtectedData::containerHoldsDocuments(fs, other));
}

TEST_F(FolderLooksTest, WorkNamesAfterCachesNeedNoDisk) {
  for (const char* name : {"LocalHistory", "localhistory", "Location_Data", "CLIPBOARD"}) {
    // Reset for each name, so that the zero below speaks for this one call.
    fs->resetCounts();
    EXPECT_EQ(ProtectedData::lookForWork(fs, "/Users/ann/Library/Caches/com.example.Editor/" + std::string(name)),
              Finding::found)
        << name;
    // The path alone settles the answer. These paths lie outside the temporary folder, so the look
    // cannot lean on anything the test made on disk.
    EXPECT_EQ(fs->calls(Call::realPath) + fs->calls(Call::listFolder), 0) << name;
  }
  // The work name need not come last: whatever lies below it counts as work as well.
  EXPECT_EQ(ProtectedData::lookForWork(fs, "/Users/ann/Library/Caches/com.example.Editor/LocalHistory/x.db"),
            Finding::found);
  // A work name before Caches is nothing this look knows.
  EXPECT_EQ(ProtectedData::lookForWork(fs, "/Users/ann/Clipboard/Library/Caches/com.example.Editor"),
            Finding::nothing);
  // A work name without Caches before it is not enough.
  EXPECT_EQ(ProtectedData::lookForWork(fs, "/Users/ann/Documents/LocalHistory"), Finding::nothing);
}

TEST_F(FolderLooksTest, WorkScansReachTheirDepthAndNoFurther) {
  const std::string caches = folder.makeFolder("Users/ann/Library/Caches");
  folder.makeFolder("Users/ann/Library/Caches/com.example.Near/x/LocalHistory");
  folder.makeFolder("Users/ann/Library/Caches/com.example.Far/x/y/LocalHistory");
  folder.makeFolder("Users/ann/Library/Caches/com.example.Clip");
  folder.writeFile("Users/ann/Library/Caches/com.example.Clip/clipboard", "");
  folder.makeFolder("Users/ann/Library/Caches/com.example.Plain/x/y");
  folder.makeFolder("Users/ann/Caches/x/clipboard");
  folder.makeFolder("Users/ann/Elsewhere/x/LOCATION_DATA");
  folder.makeLink("Users/ann/Library/Caches/com.example.Linked", home + "/Elsewhere");

  struct Case {
    const char* label;
    std::string path;
    Finding finding;
  };
  // Depth is counted from the folder asked about. Near reaches LocalHistory as x, then
  // LocalHistory, two levels down, and is found; Far needs x, y, LocalHistory, three levels, and
  // is not. Asked from Library/Caches itself the scan goes one level further, so Near, x,
  // LocalHistory is still within reach.
  const Case cases[] = {
      {"a folder in Caches, work two levels down", caches + "/com.example.Near", Finding::found},
      {"a folder in Caches, work three levels down", caches + "/com.example.Far", Finding::nothing},
      {"a file with a work name", caches + "/com.example.Clip", Finding::found},
      {"a folder without work", caches + "/com.example.Plain", Finding::nothing},
      {"Library/Caches, three levels down", caches, Finding::found},
      {"a link in Caches is followed", caches + "/com.example.Linked", Finding::found},
      {"Caches outside a Library is not scanned", home + "/Caches", Finding::nothing},
      {"a missing folder in Caches", caches + "/com.example.Gone", Finding::nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProtectedData::lookForWork(fs, c.path), c.finding) << c.label;
    // Where the parent cannot be opened there is no answer to compare, and value_or then falls
    // back to the expected one.
    EXPECT_EQ(workAtPlace(fs, c.path).value_or(c.finding), c.finding) << c.label << ", at its open place";
  }

  // Near holds work at the third level below Library/Caches; without it the scan finds none.
  std::filesystem::remove_all(caches + "/com.example.Near");
  // Clip and Linked would each give found by themselves, so they go too. Far stays: its
  // LocalHistory is four levels below Caches, out of reach.
  std::filesystem::remove_all(caches + "/com.example.Clip");
  // Removes the link only, not the folder it leads to.
  std::filesystem::remove(caches + "/com.example.Linked");
  EXPECT_EQ(ProtectedData::lookForWork(fs, caches), Finding::nothing);
}

TEST_F(FolderLooksTest, WorkScansThatCannotFinishAreNotNothing) {
  const std::string caches = folder.makeFolder("Users/ann/Library/Caches");
  folder.makeFolder("Users/ann/Library/Caches/a/Locked");
  folder.makeFolder("Users/ann/Library/Caches/b/Crowded");
  // From Caches this is c, x, clipboard: three levels down, just within reach.
  folder.makeFolder("Users/ann/Library/Caches/c/x/clipboard");

  fs->fail(Call::listFolder, EACCES, "Locked");
  EXPECT_EQ(ProtectedData::lookForWork(fs, caches + "/a"), Finding::notKnown);
  // Work found anywhere wins over what could not be read.
  EXPECT_EQ(ProtectedData::lookForWork(fs, caches), Finding::found);
  std::filesystem::remove_all(caches + "/c");
  EXPECT_EQ(ProtectedData::lookForWork(fs, caches), Finding::notKnown);

  const auto crowded = std::make_shared<CrowdedFileSystem>("Crowded");
  // Faults belong to one double, so Locked has to be set again on this one.
  crowded->fail(Call::listFolder, EACCES, "Locked");
  EXPECT_EQ(ProtectedData::lookForWork(crowded, caches + "/b"), Finding::tooMany);
  // Now a holds an unreadable folder and b one that is too large. The answers rank: found first,
  // then tooMany, then notKnown, and nothing only when the whole scan could be read.
  EXPECT_EQ(ProtectedData::lookForWork(crowded, caches), Finding::tooMany);

  fs->healAll();
  // Here the folder asked about is itself unreadable, not one below it.
  fs->fail(Call::listFolder, EACCES, "Caches");
  EXPECT_EQ(ProtectedData::lookForWork(fs, caches), Finding::notKnown);
}

TEST_F(FolderLooksTest, LibrariesAreFoundAsChildrenAndGrandchildrenOnly) {
  folder.makeFolder("Users/ann/Pictures/Photos Library.photoslibrary/database");
  folder.makeFolder("Users/ann/Movies/Projects/Cut.FCPBundle");
  folder.makeFolder("Users/ann/Music/Old/Deeper/Music Library.musiclibrary");
  folder.writeFile("Users/ann/Music/photoslibrary", "");
  folder.makeFolder("Users/ann/Elsewhere/Inside/Lost.tvlibrary");
  folder.makeLink("Users/ann/Music/Link", home + "/Elsewhere");

  struct Case {
    const char* label;
    std::string path;
    Finding finding;
  };
  // Asked from home, Pictures is the child and the photo library in it the grandchild, so it is
  // found. From Music the library sits below Old and Deeper, one level too deep. Music/Link would
  // reach Lost.tvlibrary as a grandchild through Inside if links were followed, so nothing here
  // shows that they are not.
  const Case cases[] = {
      {"a child", home + "/Pictures", Finding::found},
      {"a grandchild", home, Finding::found},
      {"in any letter case", home + "/Movies", Finding::found},
      {"a great-grandchild", home + "/Music", Finding::nothing},
      {"a name without the dot", home + "/Music/photoslibrary", Finding::nothing},
      {"a link is not followed", home + "/Music/Link", Finding::nothing},
      {"a missing folder", home + "/Gone", Finding::nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProtectedData::lookForLibraries(fs, c.path), c.finding) << c.label;
    EXPECT_EQ(librariesAtPlace(fs, c.path).value_or(c.finding), c.finding) << c.label << ", at its open place";
  }
}

// The folder judged is the folder read: a folder put at its path meanwhile is not.
TEST_F(FolderLooksTest, AnOpenPlaceIsReadWhereItIsNotFoundAgainByItsPath) {
  folder.makeFolder("Users/ann/Music/Old/Plain");
  auto music = DirectoryHandle::openPath(fs, home + "/Music");
  ASSERT_TRUE(music.has_value());
  // The place names Old within the Music folder already open. The rename moves that folder, but
  // the open handle stays with it, so the place now means Moved/Old, which holds only Plain.
  const auto place = ProtectedData::LookPlace::in(*music, "Old");
  std::filesystem::rename(home + "/Music", home + "/Moved");
  folder.makeFolder("Users/ann/Music/Old/Songs.musiclibrary");
  folder.makeFolder("Users/ann/Music/Old/clipboard");

  // By path the new folder is read and its library found, which shows that the two looks below
  // could tell the folders apart.
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, home + "/Music/Old"), Finding::found);
  EXPECT_EQ(ProtectedData::lookForLibraries(place), Finding::nothing);
  // The text puts the place in Library/Caches so that the scan does run; the clipboard folder in
  // the new Old would be found if the look went back to that path.
  EXPECT_EQ(ProtectedData::lookForWork(place, home + "/Library/Caches/Old"), Finding::nothing);
}

TEST_F(FolderLooksTest, LibraryLooksThatCannotFinishAreNotNothing) {
  folder.makeFolder("Users/ann/Music/Gone");
  folder.makeFolder("Users/ann/Music/Locked");
  folder.makeFolder("Users/ann/Music/Crowded");
  const std::string music = home + "/Music";

  // A child that vanished since the listing changes nothing; one that cannot be read does.
  fs->fail(Call::statusAt, ENOENT, "Gone");
  // ENOENT means the entry is gone, and with it anything it held. EACCES means it may still hold a
  // library, so the answer can no longer be nothing.
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, music), Finding::nothing);
  fs->fail(Call::statusAt, EACCES, "Gone");
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, music), Finding::notKnown);
  fs->healAll();
  fs->fail(Call::listFolder, EACCES, "Locked");
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, music), Finding::notKnown);

  const auto crowded = std::make_shared<CrowdedFileSystem>("Crowded");
  crowded->fail(Call::listFolder, EACCES, "Locked");
  // Locked gives notKnown and Crowded gives tooMany; as with work, tooMany wins.
  EXPECT_EQ(ProtectedData::lookForLibraries(crowded, music), Finding::tooMany);
  folder.makeFolder("Users/ann/Music/Locked/Songs.musiclibrary");
  folder.makeFolder("Users/ann/Music/Open/Songs.musiclibrary");
  // Locked still cannot be listed, so the library found is the one in Open, and it outranks both
  // failures.
  EXPECT_EQ(ProtectedData::lookForLibraries(crowded, music), Finding::found);

  fs->healAll();
  fs->fail(Call::listFolder, EACCES, "Music");
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, music), Finding::notKnown);
}

TEST_F(FolderLooksTest, AWholeLookAsksOncePerFolderAndCountsEachEntryOnce) {
  folder.makeFolder("Users/ann/Library/Caches/com.example.App/Data");
  folder.writeFile("Users/ann/Library/Caches/com.example.App/Data/a", "");
  folder.writeFile("Users/ann/Library/Caches/com.example.App/Data/b", "");
  folder.writeFile("Users/ann/Library/Caches/com.example.App/index", "");
  folder.makeLink("Alias", home + "/Library/Caches");
  const std::string app = home + "/Library/Caches/com.example.App";

  Stoppable whole;
  // Declared after whole, so the binding ends before the look it refers to is destroyed.
  const WholeLook::Binding binding(whole.look);
  EXPECT_EQ(ProtectedData::lookForWork(fs, app), Finding::nothing);
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, app), Finding::nothing);
  // App and its Data folder, each counted once for both looks.
  EXPECT_EQ(whole.entries, 2 + 2);
  const std::size_t answers = whole.look->answerCount();

  fs->resetCounts();
  // The path through Alias is spelled differently but leads to the same folder, so answers must be
  // kept by the folder reached, not by the text asked.
  EXPECT_EQ(ProtectedData::lookForWork(fs, folder / "Alias/com.example.App"), Finding::nothing);
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, app), Finding::nothing);
  EXPECT_EQ(fs->calls(Call::listFolder), 0);
  // An unchanged count shows that the other spelling did not add an answer of its own.
  EXPECT_EQ(whole.look->answerCount(), answers);
}

// Links that all lead to one large folder: each reading of it would read every entry, so
// within a request it is read once per depth of the look, however many links lead there.
TEST_F(FolderLooksTest, AFolderReachedAgainThroughLinksIsReadOncePerRequest) {
  folder.makeFolder("Users/ann/Library/Caches/big");
  for (int i = 0; i < 100; ++i) folder.writeFile("Users/ann/Library/Caches/big/f" + std::to_string(i), "");
  folder.makeFolder("Users/ann/Library/Caches/links/sub");
  for (int i = 0; i < 40; ++i) {
    folder.makeLink("Users/ann/Library/Caches/links/l" + std::to_string(i), home + "/Library/Caches/big");
    folder.makeLink("Users/ann/Library/Caches/links/sub/l" + std::to_string(i), home + "/Library/Caches/big");
  }
  Stoppable whole;
  const WholeLook::Binding binding(whole.look);
  // From Caches, big is met as a child, then one level deeper through links and another level
  // deeper through links/sub. What is left to scan differs with depth, so an answer for one depth
  // cannot stand in for another.
  EXPECT_EQ(ProtectedData::lookForWork(fs, home + "/Library/Caches"), Finding::nothing);
  // Starting at links meets the same folders again, which the answers already kept must mostly
  // cover.
  EXPECT_EQ(ProtectedData::lookForWork(fs, home + "/Library/Caches/links"), Finding::nothing);
  // Caches, links, sub and big at each depth it is reached at: nowhere near 80 readings of big.
  EXPECT_LE(fs->calls(Call::listFolder), 8);
}

TEST_F(FolderLooksTest, AStoppedWholeLookAnswersTooManyAndKeepsNothing) {
  folder.makeFolder("Users/ann/Library/Caches/com.example.App/Data");
  const std::string app = home + "/Library/Caches/com.example.App";
  Stoppable whole;
  // Set before the first look, so that it is stopped from the outset.
  whole.stop = true;
  const WholeLook::Binding binding(whole.look);
  EXPECT_EQ(ProtectedData::lookForWork(fs, app), Finding::tooMany);
  // Goes up by one for each look cut short, not for each folder it would have read.
  EXPECT_EQ(whole.look->stops, 1);
  EXPECT_EQ(ProtectedData::lookForLibraries(fs, app), Finding::tooMany);
  EXPECT_EQ(whole.look->stops, 2);
  // The work name in the path answers without a scan, so there is nothing to stop.
  EXPECT_EQ(ProtectedData::lookForWork(fs, app + "/LocalHistory"), Finding::found);
  // A stopped look says nothing about the folder. If its tooMany were kept, a later look would get
  // it back as though the folder really were too large.
  EXPECT_EQ(whole.look->answerCount(), 0u);
  EXPECT_EQ(whole.entries, 0);
}

}  // namespace
}  // namespace vantle
