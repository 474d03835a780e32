/*
 * Exercises the way items travel into an account's Trash: recorded in the ledger, renamed into a
 * staging folder, checked there, then renamed on into the Trash or back. The first tests check the
 * names and the rename helper alone; the fixture then runs whole moves on real folders, with
 * chosen file system calls made to fail. The central rule is that an item is in one place, and
 * that an item away from its folder has a ledger entry. The last parts run the start-up sweep,
 * which moves kept items on, also after a move was killed midway.
 */
#include "privileged/trash/TrashMover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "privileged/base/HelperRefusal.h"
#include "privileged/policy/PrivilegedPathPolicy.h"
#include "tests/platform/finder/ScopedMount.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/KilledChild.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::PosixError;
using platform::PosixResult;
using Call = testing::FaultyFileSystem::Call;
using TrashMover::Item;
using TrashMover::Outcome;

// The account that moves are made for. The fixture gives it the Trash with chown, so running the
// tests as another account needs the right to change owners.
constexpr std::uint32_t kUser = 501;
// The answer when the path now holds something other than the item. It is taken from the policy,
// so the tests follow any change of its wording.
const std::string kNotThere(PrivilegedPathPolicy::message(PrivilegedPathPolicy::Rejection::missing));

std::string sentence(HelperRefusal refusal) { return std::string(message(refusal)); }
std::string description(int code) { return PosixError(code).description(); }

// ---- Names ------------------------------------------------------------------------------

TEST(TrashMoverNamesTest, CandidatesPutTheSuffixBeforeTheExtension) {
  struct Case {
    const char* label;
    std::string name;
    std::optional<std::uint64_t> inode;
    std::vector<std::string> expected;
  };
  // Builds the expected list: the plain name, then the numbers 2 to 10, then the inode if one is
  // known. For Example.app and inode 1234567 that is Example.app, Example 2.app up to Example
  // 10.app, and Example 1234567.app: eleven names, or ten without an inode.
  const auto numbered = [](const std::string& base, const std::string& extension, std::optional<std::string> last) {
    std::vector<std::string> names{base + extension};
    for (int i = 2; i <= 10; ++i) names.push_back(base + " " + std::to_string(i) + extension);
    if (last) names.push_back(base + " " + *last + extension);
    return names;
  };
  // The extension starts at the last full stop, unless that is the first character. So the second
  // candidate of archive.tar.gz is "archive.tar 2.gz", that of .hidden is ".hidden 2", and that of
  // "Notes." is "Notes 2.", where the extension is the full stop alone.
  const Case cases[] = {
      {"an application", "Example.app", 1234567, numbered("Example", ".app", "1234567")},
      {"no inode known", "Example.app", std::nullopt, numbered("Example", ".app", std::nullopt)},
      {"no extension", "Notes", 9, numbered("Notes", "", "9")},
      {"a hidden name has no extension", ".hidden", std::nullopt, numbered(".hidden", "", std::nullopt)},
      {"only the last extension", "archive.tar.gz", std::nullopt, numbered("archive.tar", ".gz", std::nullopt)},
      {"a trailing full stop", "Notes.", std::nullopt, numbered("Notes", ".", std::nullopt)},
      {"the largest inode", "a.b", UINT64_MAX, numbered("a", ".b", "18446744073709551615")},
  };
  for (const auto& c : cases) EXPECT_EQ(TrashMover::candidateNames(c.name, c.inode), c.expected) << c.label;
}

// A name near the limit loses whole characters from the part before its extension, never
// from the suffix or the extension, and never half a character.
TEST(TrashMoverNamesTest, ALongCandidateLosesWholeCharactersBeforeItsExtension) {
  struct Case {
    const char* label;
    std::string base;
    std::string extension;
    std::string expectedTenth;  // the " 10" candidate
  };
  const std::string accent = "e\xCC\x81";  // e and a combining acute: one character, three bytes
  // The limit is 255 bytes. With 249 x's, " 10" and ".app" make 249 + 3 + 4 = 256, so one x goes;
  // with 248 they make 255 and nothing goes. With 246 x's and the accent the sum is 256 again, but
  // the last character is three bytes, so all three go and the result is 253 bytes long, not 255.
  const Case cases[] = {
      {"a 253-byte name", std::string(249, 'x'), ".app", std::string(248, 'x') + " 10.app"},
      {"fits exactly", std::string(248, 'x'), ".app", std::string(248, 'x') + " 10.app"},
      {"a character is never split", std::string(246, 'x') + accent, ".app", std::string(246, 'x') + " 10.app"},
      {"no extension", std::string(255, 'y'), "", std::string(252, 'y') + " 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto names = TrashMover::candidateNames(c.base + c.extension, 42);
    // Ten names with the numbers up to 10, and one with the inode 42. Index 9 is therefore the "
    // 10" candidate and index 10 the inode one.
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names[0], c.base + c.extension);  // the name itself is tried as it is
    EXPECT_EQ(names[9], c.expectedTenth);
    for (const auto& name : names) EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(names[10].ends_with(" 42" + c.extension));
  }
}

TEST(TrashMoverNamesTest, StagedNamesHoldTheAccountAFreshUuidAndTheNameCutToFit) {
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  EXPECT_EQ(TrashMover::stagedName(501, uuid, "Example.app"), "501." + uuid + ".Example.app");

  struct Case {
    const char* label;
    std::string name;
    std::string expected;
  };
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character of eight bytes
  const std::string prefix = "501." + uuid + ".";                // 41 bytes
  // The prefix leaves 255 - 41 = 214 bytes for the name. After 210 n's the eight-byte character
  // would reach 218, so it is dropped, and the cut ends there: "tail" is dropped too, although its
  // four bytes would fit. In the last case the bare "e" would fit at byte 213, but the cluster
  // needs 215 and goes as a whole.
  const Case cases[] = {
      {"a 255-byte name", std::string(255, 'n'), prefix + std::string(214, 'n')},
      {"a name that makes 255 bytes is whole", std::string(214, 'n'), prefix + std::string(214, 'n')},
      {"one byte more loses one character", std::string(215, 'n'), prefix + std::string(214, 'n')},
      {"a character that would not fit is dropped whole", std::string(210, 'n') + flag + "tail",
       prefix + std::string(210, 'n')},
      {"a cluster across the cut is dropped whole", std::string(212, 'n') + "e\xCC\x81",
       prefix + std::string(212, 'n')},
  };
  for (const auto& c : cases) {
    const auto staged = TrashMover::stagedName(501, uuid, c.name);
    EXPECT_EQ(staged, c.expected) << c.label;
    EXPECT_LT(staged.size(), 256u) << c.label;
  }

  // Without a UUID argument the function makes its own. The pattern asks for upper-case
  // hexadecimal digits, a 4 as the version digit and 8, 9, A or B as the variant digit; the
  // account is the largest 32-bit number, so no sign or truncation can slip in.
  const auto fresh = TrashMover::stagedName(4294967295u, "x");
  EXPECT_TRUE(std::regex_match(fresh, std::regex("4294967295\\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.x")))
      << fresh;
  // Equal arguments must still give different names, or two items of one name would meet in the
  // staging folder.
  EXPECT_NE(TrashMover::stagedName(1, "x"), TrashMover::stagedName(1, "x"));
}

TEST(TrashMoverNamesTest, StagedNamesAreReadBackAtTheirFirstTwoFullStops) {
  struct Case {
    const char* label;
    std::string name;
    std::optional<TrashMover::StagedNameParts> expected;
  };
  // The second piece is not checked to be a UUID, so "U" will do. What follows the second full
  // stop is kept as it is, even when it begins with another one: "501.0F1E..hidden" gives
  // ".hidden". Before that point an empty piece is passed over, so "501..U.x" reads as account 501
  // and the name "x".
  const Case accepted[] = {
      {"a staged name", "501.0F1E.Example.app", {{501, "Example.app"}}},
      {"a hidden item", "501.0F1E..hidden", {{501, ".hidden"}}},
      {"root", "0.U.x", {{0, "x"}}},
      {"the largest account", "4294967295.U.x", {{4294967295u, "x"}}},
      {"leading zeros", "0501.U.x", {{501, "x"}}},
      {"empty pieces are skipped", "501..U.x", {{501, "x"}}},
  };
  // All of these must give nothing rather than a guess, as the account decides whose Trash an item
  // goes to. The last one is 2^32, one more than the largest account accepted above; wrapping it
  // round would turn it into account 0, which is root.
  const Case refused[] = {
      {"two pieces", "501.0F1E", std::nullopt},
      {"nothing after the second full stop", "501.0F1E.", std::nullopt},
      {"one piece", "Example", std::nullopt},
      {"empty", "", std::nullopt},
      {"an account that is not a number", "ann.U.x", std::nullopt},
      {"a signed account", "-1.U.x", std::nullopt},
      {"a plus sign", "+5.U.x", std::nullopt},
      {"beyond 32 bits", "4294967296.U.x", std::nullopt},
  };
  for (const auto& c : accepted) EXPECT_EQ(TrashMover::readStagedName(c.name), c.expected) << c.label;
  for (const auto& c : refused) EXPECT_EQ(TrashMover::readStagedName(c.name), c.expected) << c.label;
}

TEST(TrashMoverNamesTest, EachFailureHasItsSentence) {
  struct Case {
    const char* label;
    TrashMover::StagedFailure failure;
    std::string expected;
  };
  // EXDEV is the one system error here with a sentence of its own; ENOENT stands for the others,
  // which get the system's description. A refusal by the policy passes its own text through
  // unchanged.
  const Case cases[] = {
      {"moving across volumes", TrashMover::Failed{PosixError(EXDEV)}, sentence(HelperRefusal::anotherDisk)},
      {"any other system error", TrashMover::Failed{PosixError(ENOENT)}, "No such file or directory"},
      {"the policy refused", TrashMover::Refused{"It loads code."}, "It loads code."},
      {"not the item", TrashMover::NotTheItem{}, kNotThere},
      {"kept in the staging folder", TrashMover::LeftInStaging{}, sentence(HelperRefusal::keptByTheHelper)},
  };
  for (const auto& c : cases) EXPECT_EQ(TrashMover::message(c.failure), c.expected) << c.label;
}

// ---- Renames ----------------------------------------------------------------------------

TEST(TrashMoverRenameTest, AnEntryTakesTheFirstFreeCandidateAndStopsAtAnyOtherError) {
  struct Case {
    const char* label;
    std::vector<std::string> taken;  // in the target folder beforehand
    bool present;                    // the entry is in the first folder
    PosixResult<std::string> expected;
    int tries;                       // renames asked of the file system
  };
  // Eleven candidates, the last being "Example 77.app". The case that leaves out this last one
  // from the taken names therefore needs all eleven tries, as does the case where every name is
  // taken, which ends with EEXIST.
  const std::vector<std::string> candidates = TrashMover::candidateNames("Example.app", 77);
  const Case cases[] = {
      {"its own name is free", {}, true, "Example.app", 1},
      {"the first free one", {"Example.app", "Example 2.app"}, true, "Example 3.app", 3},
      {"only the inode is free", std::vector(candidates.begin(), candidates.end() - 1), true, "Example 77.app", 11},
      {"every candidate taken", candidates, true, std::unexpected(PosixError(EEXIST)), 11},
      {"any other error at once", {"Example.app"}, false, std::unexpected(PosixError(ENOENT)), 1},
  };
  // In the last case the entry is missing while its first name is taken as well. The answer must
  // be ENOENT after a single try, since another name cannot help when there is nothing to rename.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TemporaryFolder root;
    const auto files = std::make_shared<testing::FaultyFileSystem>();
    root.makeFolder("from");
    root.makeFolder("to");
    if (c.present) root.writeFile("from/staged", "item");
    for (const auto& name : c.taken) root.writeFile("to/" + name, "older");
    const auto from = DirectoryHandle::openPath(files, root / "from").value();
    const auto to = DirectoryHandle::openPath(files, root / "to").value();
    // Counting starts here, so the number compared below belongs to the one call under test.
    files->resetCounts();
    EXPECT_EQ(TrashMover::renameToFirstFree("staged", *from, *to, candidates), c.expected);
    EXPECT_EQ(files->calls(Call::renameExclusive), c.tries);
    // Nothing is ever replaced: the entry is in one place, and every older entry stays.
    const bool moved = c.expected.has_value();
    // A failed call must leave the entry in the first folder. If it was not there to begin with,
    // it must still be absent afterwards.
    EXPECT_EQ(std::filesystem::exists(root / "from/staged"), c.present && !moved);
    // Reads the older files back instead of just looking for them, because a rename that replaced
    // one would leave a file of the same name with the text "item".
    for (const auto& name : c.taken) {
      std::ifstream older(root / ("to/" + name));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older") << name;
    }
  }
}

// ---- Moving -----------------------------------------------------------------------------

// A data folder with its ledger, a folder of items and the account's Trash, all on the
// volume of the temporary folder; the Trash belongs to the account, as AccountTrash
// requires of a home Trash.
class TrashMoverTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the root must come first: the paths
  // below are built from it, and home must exist before its .Trash. The paths data and staging are
  // just strings at this point; no folder is made for them here.
  testing::TemporaryFolder root;
  std::string data = root / "data";
  std::string staging = data + "/Staging";
  std::string items = root.makeFolder("Applications");
  std::string home = root.makeFolder("home", 0755);
  std::string trashPath = root.makeFolder("home/.Trash", 0700);
  std::shared_ptr<testing::FaultyFileSystem> files = std::make_shared<testing::FaultyFileSystem>();
  DataFolder::Pointer folder;
  HelperLedger::Pointer ledger;
  DirectoryHandle::Pointer trash;

  void SetUp() override {
    // The ownership must be right before any test looks up the account's Trash, since a home Trash
    // has to belong to its account.
    ASSERT_EQ(::chown(trashPath.c_str(), kUser, 20), 0);
    // The data folder is set up for the account the tests run as, while the Trash belongs to
    // kUser. The tests thus keep the two owners apart.
    folder = DataFolder::make(files, data, ::geteuid()).value();
    ledger = HelperLedger::make(folder, 20000).value_or(nullptr);
    ASSERT_NE(ledger, nullptr);
    trash = DirectoryHandle::openPath(files, trashPath).value_or(nullptr);
    ASSERT_NE(trash, nullptr);
  }

  // Writes a file whose content is its own name and opens it before any move. The returned item
  // keeps that first path and identity, which is why the tests can still use item->path() as the
  // key of an outcome, or as the old place, once the file has gone elsewhere.
  OpenItem::Pointer file(const std::string& name, const std::string& folder = "Applications") {
    const std::string path = root.writeFile(folder + "/" + name, name);
    auto opened = OpenItem::openPath(files, path);
    EXPECT_TRUE(opened.has_value()) << path;
    return opened.value_or(nullptr);
  }

  // The client path is the key under which an outcome reports the item. Giving one that differs
  // from the item's own path lets a test send a second spelling of the same file.
  static Item accepted(const OpenItem::Pointer& item, std::string clientPath = {}) {
    return Item{clientPath.empty() ? item->path() : std::move(clientPath), item};
  }

  // Runs a request for kUser with the fixture's Trash and ledger. No value means that the request
  // as a whole was given up; a value splits its paths into those moved, with their new paths, and
  // those left, with a sentence each. The rename argument replaces the step into the staging
  // folder, so a test can delay it, fail it or change files around it.
  std::optional<Outcome> move(const std::vector<Item>& list,
                              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                              const TrashMover::StagingRename& rename = TrashMover::exclusiveRename) {
    return TrashMover::moveThroughStaging(list, *trash, *ledger, kUser, deadline, rename);
  }

  enum class Place { folder, staging, trash };
  static const char* nameOf(Place place) {
    switch (place) {
      case Place::folder: return "its folder";
      case Place::staging: return "the staging folder";
      case Place::trash: return "the Trash";
    }
    return "";
  }

  // Where an item is now: the entries with its identity in its folder, the staging folder
  // and the Trash, each with the name it has there.
  std::vector<std::pair<Place, std::string>> placesOf(const OpenItem& item) const {
    std::vector<std::pair<Place, std::string>> places;
    const auto look = [&](Place place, const std::string& folder) {
      // A folder that does not exist yields no entries instead of an exception. The staging folder
      // may well be missing before the first move, and then it simply holds nothing.
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        struct stat s {};
        // Uses lstat so that a symbolic link counts as itself, not as the file it points to. An
        // entry that cannot be read is passed over.
        if (::lstat(entry.path().c_str(), &s) != 0) continue;
        // Inode numbers are unique within one volume only, and one test mounts a second, so the
        // device has to match too. Names play no part: an item renamed inside its folder, such as
        // to "Example0.app.old", is still found there.
        if (s.st_ino == item.identity()->inode && static_cast<std::int64_t>(s.st_dev) == item.identity()->device) {
          places.emplace_back(place, entry.path().filename().string());
        }
      }
    };
    look(Place::folder, item.parent()->path());
    look(Place::staging, staging);
    look(Place::trash, trashPath);
    return places;
  }

  // Tells whether some ledger entry has the item's identity. The ledger lock is held until this
  // function returns, so it must not be called while the caller holds the lock itself; callers
  // that read the ledger directly take their own lock after the last call of this helper.
  bool recorded(const OpenItem& item) {
    const auto held = folder->hold();
    const auto entries = ledger->readEntries(held);
    EXPECT_TRUE(entries.has_value());
    return std::any_of(entries->begin(), entries->end(), [&item](const HelperLedger::Entry& entry) {
      return entry.isAbout(*item.identity(), std::nullopt);
    });
  }

  // The item is in exactly one of its three places, and recorded exactly when it is not
  // back in its folder.
  void expectSound(const OpenItem& item) {
    const auto places = placesOf(item);
    // Zero places would mean a lost item and two a duplicated one. The assertion leaves only this
    // helper, not the calling test, but it keeps places[0] from being read when the list is empty.
    ASSERT_EQ(places.size(), 1u) << item.path() << " is in " << places.size() << " places";
    // Compares in both directions: an item away from its folder without an entry fails, and so
    // does an item in its folder with a leftover entry.
    EXPECT_EQ(recorded(item), places[0].first != Place::folder)
        << item.path() << " in " << nameOf(places[0].first) << (recorded(item) ? " with" : " without") << " an entry";
  }

  // Every item of a folder at once, for many items: the places of each inode found in the
  // folder, the staging folder and the Trash, and the inodes the ledger records.
  struct Census {
    // A list for each inode, not a single place, so that an item found twice shows up as two. The
    // inode alone is enough as a key because the folders compared here share one volume.
    std::map<std::uint64_t, std::vector<Place>> places;
    std::set<std::uint64_t> recorded;
  };
  // Reads each folder and the ledger once for the whole set, where placesOf() and recorded() would
  // read them again for every item. With a hundred items in each round that makes a difference.
  Census census(const std::string& folder) {
    Census found;
    const auto look = [&](Place place, const std::string& path) {
      for (const std::uint64_t inode : testing::inodesIn(path)) found.places[inode].push_back(place);
    };
    look(Place::folder, folder);
    look(Place::staging, staging);
    look(Place::trash, trashPath);
    // The parameter hides the member of the same name, hence this->folder for the data folder that
    // carries the lock.
    const auto held = this->folder->hold();
    // A ledger that cannot be read counts as an empty one, so the callers' checks for an entry
    // fail on any item that has left its folder.
    for (const auto& entry : ledger->readEntries(held).value_or(std::vector<HelperLedger::Entry>{})) {
      found.recorded.insert(entry.identity.inode);
    }
    return found;
  }

  // Sorted, because a directory lists its entries in no particular order. A missing folder gives
  // an empty list, so an empty result for the staging folder does not prove that it exists.
  std::vector<std::string> namesIn(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Knows the home folder of kUser and of nobody else, so kept items of other accounts have
  // nowhere to go. The function returned refers to the fixture and must not outlive it.
  TrashMover::HomeDirectoryLookup homes() const {
    return [this](std::uint32_t user) -> std::optional<std::string> {
      if (user == kUser) return home;
      return std::nullopt;
    };
  }
  // Runs the sweep as at a start of the helper, with the real Trash lookup. It takes the ledger
  // lock itself, so a test must have let go of the lock before calling it on the same thread.
  void retry() { TrashMover::sweepAtStartUp(*folder, homes(), "/", TrashMover::accountTrash(files)); }
};

TEST_F(TrashMoverTest, MovesItemsIntoTheTrashRecordedWithWhereTheyCameFrom) {
  const auto a = file("Example.app");
  const auto b = file("Other.app");
  const auto outcome = move({accepted(a), accepted(b)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->moved, (std::map<std::string, std::string>{{a->path(), trashPath + "/Example.app"},
                                                                {b->path(), trashPath + "/Other.app"}}));
  EXPECT_TRUE(outcome->left.empty());
  EXPECT_EQ(namesIn(trashPath), (std::vector<std::string>{"Example.app", "Other.app"}));
  EXPECT_TRUE(namesIn(staging).empty());
  expectSound(*a);
  expectSound(*b);

  const auto held = folder->hold();
  const auto entries = ledger->readEntries(held).value();
  // One entry for each item, in the order of the request, so the first belongs to Example.app.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, a->path());
  EXPECT_EQ(entries[0].user, kUser);
  struct stat s {};
  ASSERT_EQ(::lstat(staging.c_str(), &s), 0);
  // No test step has made the staging folder, so the move did, and with access for its owner
  // alone. Later tests show that a wider mode is refused.
  EXPECT_EQ(s.st_mode & 07777, 0700u);
}

// One item named three times (two spellings of one path, and a hard link: equal
// identities): moved once, under the first path; the other spelling is answered with its
// new path, and the hard link, which stays where it is, as left: the ledger holds one
// entry for the item, with the first path, and can keep no second place for it.
TEST_F(TrashMoverTest, AnItemNamedTwiceIsMovedOnce) {
  const auto a = file("Example.app");
  // The doubled slash leads to the same file, but as text it is another path, so the outcome must
  // answer it separately.
  const auto again = OpenItem::openPath(files, items + "//Example.app").value();
  ASSERT_EQ(again->identity(), a->identity());
  ASSERT_EQ(::link((items + "/Example.app").c_str(), (items + "/Link.app").c_str()), 0);
  const auto link = OpenItem::openPath(files, items + "/Link.app").value();
  ASSERT_EQ(link->identity(), a->identity());

  const auto outcome = move({accepted(a), accepted(again, items + "//Example.app"), accepted(link)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->left,
            (std::map<std::string, std::string>{{items + "/Link.app", sentence(HelperRefusal::cannotKeepRecord)}}));
  EXPECT_EQ(outcome->moved, (std::map<std::string, std::string>{{items + "/Example.app", trashPath + "/Example.app"},
                                                                {items + "//Example.app", trashPath + "/Example.app"}}));
  EXPECT_EQ(namesIn(trashPath), std::vector<std::string>{"Example.app"});
  // The hard link keeps the inode present in the folder while the item is in the Trash. The item
  // thus has two places, and expectSound(), which asks for exactly one, cannot be used here.
  EXPECT_EQ(namesIn(items), std::vector<std::string>{"Link.app"});

  const auto held = folder->hold();
  const auto entries = ledger->readEntries(held).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, a->path());
}

TEST_F(TrashMoverTest, AnItemReplacedOrGoneBeforeTheMoveStaysUnrecorded) {
  struct Case {
    const char* label;
    std::function<void(const std::string& path)> change;
    std::string message;
  };
  // Both changes rename the item within its folder, which keeps its inode. It is therefore still
  // found there under the name ending in ".old", and must have no entry. The two answers differ: a
  // path that holds another file gives the policy's sentence, an empty path gives the system's
  // ENOENT.
  const Case cases[] = {
      {"replaced by another of the same name",
       [](const std::string& path) {
         std::filesystem::rename(path, path + ".old");
         std::ofstream(path) << "newcomer";
       },
       kNotThere},
      {"gone", [](const std::string& path) { std::filesystem::rename(path, path + ".old"); }, description(ENOENT)},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto item = file("Example" + std::to_string(round++) + ".app");
    c.change(item->path());
    const auto outcome = move({accepted(item)});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->moved.empty());
    EXPECT_EQ(outcome->left.at(item->path()), c.message);
    EXPECT_TRUE(namesIn(trashPath).empty());
    expectSound(*item);
  }
  EXPECT_TRUE(std::filesystem::exists(items + "/Example0.app"));  // the newcomer stays
}

// Two requests for one item, both screened before either moved it: the second records
// it too, then finds it gone. It takes out only the entry it wrote, so the item in the
// Trash keeps the entry of the request that moved it, for either account.
TEST_F(TrashMoverTest, ARequestThatFindsTheItemGoneLeavesTheEntryOfTheRequestThatMovedIt) {
  // The second request comes once from the same account and once from another. The first is the
  // harder case, as its entry then has the same item, path and account as the one that has to
  // stay.
  for (const std::uint32_t second : {kUser, kUser + 1}) {
    SCOPED_TRACE(second);
    const auto item = file("Example" + std::to_string(second) + ".app");
    const auto first = move({accepted(item)});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->moved.contains(item->path()));

    // Called directly because move() works for kUser alone. The item is the handle opened before
    // the first request, just as a request screened earlier would hold it.
    const auto late = TrashMover::moveThroughStaging(std::vector{accepted(item)}, *trash, *ledger, second,
                                                     std::nullopt, TrashMover::exclusiveRename);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->left.at(item->path()), description(ENOENT));
    expectSound(*item);
    const auto inTrash = OpenItem::openPath(files, first->moved.at(item->path())).value();
    // Looked up through the file in the Trash: its path is new but its identity is not, so the
    // ledger still gives the old path. The other account gets nothing, even in the round where it
    // made the late request.
    EXPECT_EQ(ledger->recordedPath(*inTrash, kUser).value(), std::optional(item->path()));
    EXPECT_EQ(ledger->recordedPath(*inTrash, kUser + 1).value(), std::nullopt);
  }
}

TEST_F(TrashMoverTest, AnItemTakesTheFirstFreeNameInTheTrashOrGoesBack) {
  const auto item = file("Example.app");
  const auto inode = std::to_string(item->identity()->inode);
  root.writeFile("home/.Trash/Example.app", "older");
  root.writeFile("home/.Trash/Example 2.app", "older");
  auto outcome = move({accepted(item)});
  ASSERT_TRUE(outcome.has_value());
  // Two older files take "Example.app" and "Example 2.app", so the third candidate is the first
  // free one.
  EXPECT_EQ(outcome->moved.at(item->path()), trashPath + "/Example 3.app");
  expectSound(*item);

  // Put back, then every candidate taken: the item goes back to its folder, under its own name.
  std::filesystem::rename(trashPath + "/Example 3.app", item->path());
  // The rename above put the file back behind the ledger's back. Without this the old entry would
  // remain, and the check at the end could not tell it from one the second move left behind.
  ledger->forget(std::vector{item});
  // With the two files made earlier, the numbers 3 to 10 and the inode name fill all eleven
  // candidates, so the rename into the Trash ends with EEXIST.
  for (int i = 3; i <= 10; ++i) root.writeFile("home/.Trash/Example " + std::to_string(i) + ".app", "older");
  root.writeFile("home/.Trash/Example " + inode + ".app", "older");
  const auto full = OpenItem::openPath(files, item->path()).value();
  outcome = move({accepted(full)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->moved.empty());
  EXPECT_EQ(outcome->left.at(item->path()), description(EEXIST));
  EXPECT_EQ(placesOf(*full), (std::vector<std::pair<Place, std::string>>{{Place::folder, "Example.app"}}));
  expectSound(*full);
  EXPECT_TRUE(namesIn(staging).empty());
}

// A 255-byte name: its staged name is cut to fit, the name in the Trash is still made
// from its whole name.
TEST_F(TrashMoverTest, ALongNameIsCutInTheStagingFolderButNotInTheTrash) {
  const std::string name = std::string(251, 'n') + ".app";
  const auto item = file(name);
  root.writeFile("home/.Trash/" + name, "older");
  std::vector<std::string> staged;
  const auto outcome = move({accepted(item)}, std::nullopt,
                            [&staged](const OpenItem& moved, const std::string& newName, const DirectoryHandle& target) {
                              staged.push_back(newName);
                              return TrashMover::exclusiveRename(moved, newName, target);
                            });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(staged.size(), 1u);
  // The prefix takes 41 bytes and the name is cut to 214, so the staged name has lost its
  // extension. That is why the name in the Trash has to be made from the original: 249 n's, " 2"
  // and ".app" make 255 bytes again, with the extension intact.
  EXPECT_EQ(staged[0].size(), 255u);
  EXPECT_TRUE(staged[0].starts_with("501."));
  EXPECT_EQ(outcome->moved.at(item->path()), trashPath + "/" + std::string(249, 'n') + " 2.app");
  expectSound(*item);
}

TEST_F(TrashMoverTest, ItemsLeftWhenTheDeadlinePassesAreNotTouchedNorRecorded) {
  const auto first = file("First.app");
  const auto second = file("Second.app");
  const auto third = file("Third.app");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  // The first move takes until the deadline has passed.
  const auto outcome = move({accepted(first), accepted(second), accepted(third)}, deadline,
                            [deadline](const OpenItem& item, const std::string& name, const DirectoryHandle& target) {
                              // Sleeping one millisecond past the deadline makes sure that it has
                              // passed when the second item's turn comes. The first item was begun
                              // in time and is still brought all the way to the Trash.
                              std::this_thread::sleep_until(deadline + std::chrono::milliseconds(1));
                              return TrashMover::exclusiveRename(item, name, target);
                            });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->moved.size(), 1u);
  EXPECT_TRUE(outcome->moved.contains(first->path()));
  EXPECT_EQ(outcome->left.at(second->path()), sentence(HelperRefusal::ranOutOfTime));
  EXPECT_EQ(outcome->left.at(third->path()), sentence(HelperRefusal::ranOutOfTime));
  // The first must be in the Trash with an entry, the other two in their folder without one,
  // although all three came in one request.
  for (const auto& item : {first, second, third}) expectSound(*item);
}

// A Trash, or an item's folder, on another volume than the data folder: those items are
// left, never copied across.
TEST_F(TrashMoverTest, NothingIsMovedAcrossVolumes) {
  const std::string volume = root.makeFolder("volume");
  int error = 0;
  auto mount = testing::ScopedMount::tmpfs(volume, error);
  // Mounting needs rights that a test run may lack; the test is then skipped, not failed.
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here: " << description(error);
  const std::string otherTrash = root.makeFolder("volume/.Trash", 0700);
  const auto there = file("External.app", "volume");
  const auto a = file("Example.app");
  const auto b = file("Other.app");

  // The Trash elsewhere: every path left, the repeated one too, and the ledger not written.
  const auto elsewhere = DirectoryHandle::openPath(files, otherTrash).value();
  auto outcome = TrashMover::moveThroughStaging(
      std::vector{accepted(a), accepted(a, items + "//Example.app"), accepted(b)}, *elsewhere, *ledger, kUser,
      std::nullopt, TrashMover::exclusiveRename);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->moved.empty());
  EXPECT_EQ(outcome->left.size(), 3u);
  for (const auto& [path, text] : outcome->left) EXPECT_EQ(text, sentence(HelperRefusal::anotherDisk)) << path;
  // With the Trash on another volume no item can move, so the request has to end before the ledger
  // is written for the first time.
  EXPECT_FALSE(std::filesystem::exists(data + "/moved.plist"));

  // One item elsewhere: that item alone is left.
  outcome = move({accepted(there), accepted(a)});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->left, (std::map<std::string, std::string>{{there->path(), sentence(HelperRefusal::anotherDisk)}}));
  EXPECT_TRUE(outcome->moved.contains(a->path()));
  EXPECT_TRUE(std::filesystem::exists(there->path()));
  // The other item in the same request was moved and recorded, so the ledger exists by now; the
  // item left behind must not be in it.
  EXPECT_FALSE(recorded(*there));
}

TEST_F(TrashMoverTest, WhenTheMovesCannotBeRecordedOrStagedNothingMoves) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const std::string elsewhere = root.makeFolder("elsewhere", 0700);
  // Each case spoils one thing a move relies on before any item is touched. The last must stay
  // last: it renames the data folder away, and a later case would write into a path that no longer
  // leads to the folder held open.
  const Case cases[] = {
      {"the ledger cannot be written", [this] { files->fail(Call::writeAll); }},
      {"the staging folder is a file", [this] { root.writeFile("data/Staging", "", 0600); }},
      {"the staging folder is a link", [this, &elsewhere] { root.makeLink("data/Staging", elsewhere); }},
      {"others may enter the staging folder", [this] { root.makeFolder("data/Staging", 0711); }},
      {"the staging folder belongs to someone else",
       [this] {
         root.makeFolder("data/Staging", 0700);
         ASSERT_EQ(::chown(staging.c_str(), kUser, 20), 0);
       }},
      // A ledger request of another connection moved it into its caller's Trash.
      {"the data folder was handed over meanwhile",
       [this] { std::filesystem::rename(data, root / "handed over"); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the case before put there, whether a file, a link or a folder. For a link this
    // removes the link and not the folder it points to.
    std::filesystem::remove_all(staging);
    const auto item = file("Example" + std::to_string(round++) + ".app");
    c.arrange();
    EXPECT_EQ(move({accepted(item)}), std::nullopt);
    // Faults are lifted first, so that they cannot disturb reading the ledger in the check that
    // follows.
    files->healAll();
    expectSound(*item);
    EXPECT_TRUE(namesIn(trashPath).empty());
    // Guards the case with the link: nothing may have been staged through it into the folder it
    // points to.
    EXPECT_TRUE(namesIn(elsewhere).empty());
  }
}

// Whichever call fails, an item ends in exactly one of its places, recorded exactly when
// it is not back in its folder.
TEST_F(TrashMoverTest, AFailedCallLeavesEachItemInOnePlaceRecordedOnlyAwayFromItsFolder) {
  // Makes a staging rename that touches no file and reports the given error, so the item is still
  // in its folder when the move has to clean up its entry.
  const auto failing = [](int code) {
    return [code](const OpenItem&, const std::string&, const DirectoryHandle&) -> PosixResult<void> {
      return std::unexpected(PosixError(code));
    };
  };
  struct Case {
    const char* label;
    std::function<void()> arrange;
    TrashMover::StagingRename rename;
    std::string message;
    Place place;
  };
  // In an undisturbed move the first exclusive rename stages the item, the second takes it into
  // the Trash, and after a failure the third takes it back. failNth() counts from the moment it is
  // called, so 2 set beforehand hits the rename into the Trash. EIO is used because EEXIST would
  // merely lead to the next candidate name.
  const Case cases[] = {
      {"the staging rename fails", [] {}, failing(EIO), description(EIO), Place::folder},
      {"the staging rename would cross volumes", [] {}, failing(EXDEV), sentence(HelperRefusal::anotherDisk),
       Place::folder},
      {"something else arrives in the staging folder", [] {},
       [](const OpenItem& item, const std::string& name, const DirectoryHandle& target) {
         // Swapped for a newcomer after its last check: the newcomer is staged instead.
         std::filesystem::rename(item.path(), item.path() + ".swapped");
         std::ofstream(item.path()) << "newcomer";
         return TrashMover::exclusiveRename(item, name, target);
       },
       kNotThere, Place::folder},
      {"the rename into the Trash fails", [this] { files->failNth(Call::renameExclusive, 2, EIO); },
       TrashMover::exclusiveRename, description(EIO), Place::folder},
      {"the Trash is on another volume after all", [this] { files->failNth(Call::renameExclusive, 2, EXDEV); },
       TrashMover::exclusiveRename, sentence(HelperRefusal::anotherDisk), Place::folder},
      {"its name was taken while it was away",
       [this] { files->failNth(Call::renameExclusive, 2, EIO); },
       [](const OpenItem& item, const std::string& name, const DirectoryHandle& target) {
         auto renamed = TrashMover::exclusiveRename(item, name, target);
         // Takes the item's old name while the item is staged. With the rename into the Trash
         // failing as well, the way back finds its name occupied; the item must still end up in
         // its folder, and the check finds it by identity, whatever name it has.
         std::ofstream(item.path()) << "newcomer";
         return renamed;
       },
       description(EIO), Place::folder},
      {"neither into the Trash nor back",
       [this] {
         // The second rename is the one into the Trash and the third the one back. With both
         // failing the item has to stay in the staging folder, and its entry must stay too.
         files->failNth(Call::renameExclusive, 2, EIO);
         files->failNth(Call::renameExclusive, 3, EIO);
       },
       TrashMover::exclusiveRename, sentence(HelperRefusal::keptByTheHelper), Place::staging},
      {"its staged status cannot be read and it cannot go back", [] {},
       [this](const OpenItem& item, const std::string& name, const DirectoryHandle& target) {
         auto renamed = TrashMover::exclusiveRename(item, name, target);
         // Both faults are set after the staging rename has succeeded. The status fault is tied to
         // this one staged name, and the count starts afresh, so 1 means the next rename, which is
         // the way back.
         files->fail(Call::statusAt, EIO, name);
         files->failNth(Call::renameExclusive, 1, EIO);
         return renamed;
       },
       sentence(HelperRefusal::keptByTheHelper), Place::staging},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto item = file("Example" + std::to_string(round++) + ".app");
    const auto other = file("Other" + std::to_string(round) + ".app");
    c.arrange();
    const auto outcome = move({accepted(item)}, std::nullopt, c.rename);
    // Faults left over from a case would otherwise strike the second item below, or the next
    // round.
    files->healAll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->left.at(item->path()), c.message);
    const auto places = placesOf(*item);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].first, c.place) << nameOf(places[0].first);
    expectSound(*item);
    // Later items are unaffected.
    ASSERT_TRUE(move({accepted(other)}).has_value());
    expectSound(*other);
    // A failure must not spoil the ledger or the staging folder for the next request, which runs
    // while items kept by earlier cases may still lie there.
    EXPECT_EQ(placesOf(*other)[0].first, Place::trash);
  }
  // Only the items kept in the staging folder are left there, and the next retry moves them.
  ASSERT_EQ(namesIn(staging).size(), 2u);
  retry();
  EXPECT_TRUE(namesIn(staging).empty());
  EXPECT_TRUE(std::filesystem::exists(trashPath + "/Example6.app"));
  EXPECT_TRUE(std::filesystem::exists(trashPath + "/Example7.app"));
}

// ---- Kept items ----------------------------------------------------------------------------

// Each kept item goes to the Trash of the account its staged name names, under the first
// free candidate of its name; every other name stays where it is.
TEST_F(TrashMoverTest, TheRetryMovesKeptItemsIntoTheirAccountsTrashUnderAFreeName) {
  // Four kinds of account take part: 501 and 503 have a home and a Trash, 504 has a home without a
  // Trash, and 502 has no home known to the lookup below.
  constexpr std::uint32_t other = 503;
  constexpr std::uint32_t noTrash = 504;
  const std::string otherHome = root.makeFolder("other", 0755);
  const std::string otherTrash = root.makeFolder("other/.Trash", 0700);
  ASSERT_EQ(::chown(otherTrash.c_str(), other, 20), 0);
  const std::string bareHome = root.makeFolder("bare", 0755);
  const TrashMover::HomeDirectoryLookup homesOf = [&](std::uint32_t user) -> std::optional<std::string> {
    if (user == kUser) return home;
    if (user == other) return otherHome;
    if (user == noTrash) return bareHome;
    return std::nullopt;
  };

  // The staging folder is made by hand, with the private mode the sweep asks for, since no move
  // has run to create it.
  root.makeFolder("data/Staging", 0700);
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // This name and the next differ in the account alone. Each must end in its own account's Trash,
  // so Example.app can arrive in both, apart from the older file that makes the first one take a
  // number.
  root.writeFile("data/Staging/501." + uuid + ".Example.app", "kept");
  root.writeFile("data/Staging/503." + uuid + ".Example.app", "kept for another");
  root.writeFile("data/Staging/503.U..hidden", "kept with a hidden name");
  root.writeFile("home/.Trash/Example.app", "older");
  struct Case {
    const char* label;
    std::string name;
  };
  const Case untouched[] = {
      {"two pieces", "501.Example"},
      {"an account that is not a number", "ann." + uuid + ".Example.app"},
      {"an account without a home folder", "502." + uuid + ".Example.app"},
      {"an account without a Trash", "504." + uuid + ".Example.app"},
  };
  for (const auto& c : untouched) root.writeFile("data/Staging/" + c.name, c.label);

  TrashMover::sweepAtStartUp(*folder, homesOf, "/", TrashMover::accountTrash(files));
  // In byte order a space comes before a full stop, so "Example 2.app" sorts ahead of
  // "Example.app". The older file keeps its name and the kept one takes the first free candidate.
  EXPECT_EQ(namesIn(trashPath), (std::vector<std::string>{"Example 2.app", "Example.app"}));
  EXPECT_EQ(namesIn(otherTrash), (std::vector<std::string>{".hidden", "Example.app"}));
  std::vector<std::string> expected;
  for (const auto& c : untouched) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  // Names that cannot be read, and accounts with nowhere to put the item, leave the file in place
  // under its full staged name, so a later sweep can still try it.
  EXPECT_EQ(namesIn(staging), expected);
  EXPECT_TRUE(namesIn(bareHome).empty());  // no Trash is made in a home folder
}

// Building an account's policy reads many of the system's folders: a sweep of many kept
// items looks up each account's home folder and Trash once, whether it has a Trash or not.
TEST_F(TrashMoverTest, TheRetryLooksUpEachAccountsHomeAndTrashOnce) {
  root.makeFolder("data/Staging", 0700);
  // Forty items for an account with a Trash and five for an account without a home, so both a
  // found and a missing answer have to be remembered during the sweep.
  for (int i = 0; i < 40; ++i) root.writeFile("data/Staging/501.U" + std::to_string(i) + ".Item " + std::to_string(i), "kept");
  for (int i = 0; i < 5; ++i) root.writeFile("data/Staging/502.U" + std::to_string(i) + ".Item", "kept for nobody");
  std::map<std::uint32_t, int> homeLookups;
  int trashLookups = 0;
  const TrashMover::TrashLookup standard = TrashMover::accountTrash(files);
  TrashMover::sweepAtStartUp(
      *folder,
      [&](std::uint32_t user) {
        ++homeLookups[user];
        return homes()(user);
      },
      "/",
      [&](const std::string& homeDirectory, const std::string& disk, std::uint32_t user) {
        ++trashLookups;
        return standard(homeDirectory, disk, user);
      });
  EXPECT_EQ(namesIn(trashPath).size(), 40u);
  EXPECT_EQ(namesIn(staging).size(), 5u);
  // The missing home of account 502 is asked for once, not five times. As no home was found, there
  // is no folder in which to look for its Trash, so the only Trash lookup is that of kUser.
  EXPECT_EQ(homeLookups, (std::map<std::uint32_t, int>{{kUser, 1}, {502, 1}}));
  EXPECT_EQ(trashLookups, 1);
}

TEST_F(TrashMoverTest, TheRetryTouchesNothingUnlessTheDataAndStagingFoldersArePrivate) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  // Every round starts from private folders and one kept item that could be moved; the case then
  // loosens a single mode or owner. If the item stays, that change is the reason.
  const Case cases[] = {
      {"others may read the data folder", [this] { ASSERT_EQ(::chmod(data.c_str(), 0755), 0); }},
      {"others may read the staging folder", [this] { ASSERT_EQ(::chmod(staging.c_str(), 0750), 0); }},
      {"the staging folder belongs to someone else", [this] { ASSERT_EQ(::chown(staging.c_str(), kUser, 20), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(staging);
    // Undoes the first case, which opens the data folder to others. Without it the later cases
    // would pass for that reason and not for their own.
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    root.makeFolder("data/Staging", 0700);
    root.writeFile("data/Staging/501.U.Example.app", "kept");
    c.arrange();
    retry();
    EXPECT_TRUE(namesIn(trashPath).empty());
  }
}

TEST_F(TrashMoverTest, TheStartUpSweepWaitsForTheLedgerLock) {
  root.makeFolder("data/Staging", 0700);
  root.writeFile("data/Staging/501.U.Example.app", "kept");
  std::atomic<bool> done = false;
  // Held in an optional so that the lock can be released in the middle of the test, while the
  // sweep is waiting on its own thread.
  std::optional<DataFolder::Held> held(folder->hold());
  std::jthread sweep([&] {
    retry();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_TRUE(namesIn(trashPath).empty());
  // The lock must be released before the join: the sweep cannot finish without it, and the test
  // would wait for ever.
  held.reset();
  sweep.join();
  EXPECT_EQ(namesIn(trashPath), std::vector<std::string>{"Example.app"});
}

// ---- Crash safety --------------------------------------------------------------------------

TEST_F(TrashMoverTest, AKilledMoveLosesOrDuplicatesNoItemAndTheSweepFinishesItsKeptItems) {
  // A killed process leaves the page cache as it was: flushes change nothing here.
  files->skipFlushes = true;
  // The pause after each staging rename stretches the moment in which an item is in the staging
  // folder, so that a kill is likely to land there.
  const TrashMover::StagingRename slowRename = [](const OpenItem& item, const std::string& name,
                                                   const DirectoryHandle& target) {
    auto renamed = TrashMover::exclusiveRename(item, name, target);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return renamed;
  };

  // A fixed seed gives the same series of pauses in each run, although where a kill lands still
  // depends on the speed of the machine.
  std::mt19937 random(2024);
  int caughtInStaging = 0;
  int caughtMidway = 0;
  for (int round = 0; round < 24; ++round) {
    const std::string folder = "round" + std::to_string(round);
    root.makeFolder(folder);
    std::vector<OpenItem::Pointer> list;
    std::vector<Item> request;
    for (int i = 0; i < 100; ++i) {
      // Every third item has an extension, so names of both kinds take part.
      list.push_back(file("Item " + std::to_string(i) + (i % 3 == 0 ? ".app" : ""), folder));
      request.push_back(accepted(list.back()));
    }
    // Some names are taken in the Trash already, so that some items get numbered names.
    for (int i = 0; i < 100; i += 7) root.writeFile("home/.Trash/Item " + std::to_string(i), "older");

    // Between 0 and just under 90 milliseconds. The sleeps of a hundred items alone add up to at
    // least 50, so kills can fall before the first move, in the middle, or after the last one.
    const auto pause = std::chrono::microseconds(random() % 90000);
    (void)testing::killDuring(
        [&](int) {
          // Runs in the process that gets killed, while the other function waits out the pause.
          // Either end is fine here, a finished move or a killed one; what counts is the state on
          // disk, which is examined next.
          const auto outcome = TrashMover::moveThroughStaging(request, *trash, *ledger, kUser, std::nullopt, slowRename);
          return outcome && outcome->moved.size() == 100;
        },
        [&](int) { std::this_thread::sleep_for(pause); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;

    int inTrash = 0;
    int inStaging = 0;
    auto found = census(root / folder);
    for (const auto& item : list) {
      // An inode that was found nowhere gets an empty list from the map, so a lost item fails the
      // size check below just as a duplicated one does.
      const auto& places = found.places[item->identity()->inode];
      ASSERT_EQ(places.size(), 1u) << "round " << round << ": " << item->path();
      // An item still in its folder is not checked against the ledger, unlike in expectSound().
      // Entries are written before the items move, so a kill in between rightly leaves an entry
      // for an item that has not left.
      if (places[0] == Place::folder) continue;
      ++(places[0] == Place::trash ? inTrash : inStaging);
      // This direction must hold at any moment of a kill: an item away from its folder without an
      // entry could not be traced to where it came from.
      ASSERT_TRUE(found.recorded.contains(item->identity()->inode))
          << "round " << round << ": " << item->path() << " in " << nameOf(places[0]) << " without an entry";
    }
    if (inStaging > 0) ++caughtInStaging;
    if (inTrash > 0 && inTrash < 100) ++caughtMidway;

    // The next start moves what was kept into the Trash.
    retry();
    // Every account and name in the staging folder is valid here, so the sweep has no reason to
    // leave anything behind.
    EXPECT_TRUE(namesIn(staging).empty()) << "round " << round;
    // Counted anew, because the sweep may have moved items. The same rules must hold after it: one
    // place for each item, none in the staging folder, and an entry for each item in the Trash.
    found = census(root / folder);
    for (const auto& item : list) {
      const auto& places = found.places[item->identity()->inode];
      ASSERT_EQ(places.size(), 1u) << "round " << round << ": " << item->path();
      ASSERT_NE(places[0], Place::staging);
      if (places[0] == Place::trash) {
        ASSERT_TRUE(found.recorded.contains(item->identity()->inode)) << item->path();
      }
    }
  }
  // The checks in the loop would also pass if every kill came too early or too late. At least one
  // round has to have stopped with the Trash partly filled, and one with an item in the staging
  // folder, or the test has shown nothing about interrupted moves.
  EXPECT_GT(caughtMidway, 0);
  EXPECT_GT(caughtInStaging, 0);
}

}  // namespace
}  // namespace vantle
