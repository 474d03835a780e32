/*
 * Runs the ledger of moved items on real files in a temporary folder, through a file system that
 * counts calls and can make chosen ones fail. Tests record items, settle or forget them and read
 * the list back under the data folder's lock; many damage, replace or block the file between those
 * steps. Two rules recur: a failed write leaves the old list in place, and contents that do not
 * decode are moved aside, not written over. The last test kills a writing process again and again
 * and compares the file with a small model of the rules.
 */
#include "privileged/trash/HelperLedger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/plist/BinaryPropertyList.h"
#include "privileged/trash/LedgerFile.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/KilledChild.h"
#include "tests/support/Plistlib.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::PosixError;
using platform::PosixResult;
using platform::PropertyList;
using Entry = HelperLedger::Entry;


using Call = testing::FaultyFileSystem::Call;

class HelperLedgerTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder root;
  std::string data = root / "data";
  std::string ledgerPath = data + "/moved.plist";
  // The one object goes into each data folder and item the fixture opens, so a fault set here or a
  // count read from it covers them all.
  std::shared_ptr<testing::FaultyFileSystem> files = [] {
    auto faulty = std::make_shared<testing::FaultyFileSystem>();
    faulty->setVolume(std::nullopt);  // no volume known unless a test names one
    return faulty;
  }();

  // A data folder object of its own, which keeps nothing from other ledgers.
  DataFolder::Pointer dataFolder(const std::string& path) const {
    return DataFolder::make(files, path, ::geteuid()).value();
  }
  // A ledger on the given data folder object (sharing its lock and what it keeps), or on
  // a new one.
  HelperLedger::Pointer makeLedger(std::int64_t maximumEntries = HelperLedger::standardMaximumEntries,
                                   DataFolder::Pointer folder = nullptr) {
    // A refused data folder comes out as a null pointer. Tests that need the error code call
    // HelperLedger::make themselves.
    return HelperLedger::make(folder ? std::move(folder) : dataFolder(data), maximumEntries).value_or(nullptr);
  }

  // A file in the items folder, opened as the policy would hand it over.
  OpenItem::Pointer item(const std::string& name) {
    // An existing file is left as it is, so a test can rename a file and open it under its new
    // name with the same identity. A new file holds its own name as contents.
    if (!std::filesystem::exists(root / name)) root.writeFile(name, name);
    auto opened = OpenItem::openPath(files, root / name);
    EXPECT_TRUE(opened.has_value());
    return opened.value_or(nullptr);
  }

  std::vector<Entry> entries(HelperLedger& ledger) {
    // The hold is the proof readEntries asks for and has to live until the read is done. A failed
    // read is recorded as a test failure and then looks like an empty list, so a test that expects
    // an unreadable ledger has to ask the ledger directly.
    const auto held = ledger.dataFolder()->hold();
    auto read = ledger.readEntries(held);
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::vector<Entry>{});
  }

  // Puts a complete list in place without going through record, so a test can start from entries
  // with paths, volumes, users and dates of its choice.
  void write(HelperLedger& ledger, const std::vector<Entry>& list) {
    const auto held = ledger.dataFolder()->hold();
    ASSERT_TRUE(ledger.writeEntries(held, list, false));
  }

  // The names come in no particular order. A ledger file set aside and an obstacle moved away from
  // the temporary file's name carry different prefixes, so a test can tell which of the two was
  // moved.
  std::vector<std::string> damagedCopies(const std::string& prefix = "moved-damaged-") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }
};

// The birth is derived from the inode, so two inodes never give the same identity: inode 1 gets
// birth 1001 and inode 99 gets 1099. Device and date are the same for all of these entries; a test
// that needs other dates sets them afterwards.
Entry entryFor(std::string path, std::uint64_t inode, std::uint32_t user = 501,
               std::optional<std::string> volume = std::nullopt) {
  return Entry{std::move(path), ItemIdentity{7, inode, 1000 + static_cast<std::int64_t>(inode)}, std::move(volume), user,
               platform::PropertyListDate{1.5}};
}

std::vector<std::string> pathsOf(const std::vector<Entry>& list) {
  std::vector<std::string> paths;
  for (const auto& entry : list) paths.push_back(entry.path);
  return paths;
}

// ---- The data folder ---------------------------------------------------------------

TEST_F(HelperLedgerTest, MakesAMissingDataFolderPrivateAndLeavesTheFileAlone) {
  ASSERT_NE(makeLedger(), nullptr);
  struct stat s {};
  ASSERT_EQ(::lstat(data.c_str(), &s), 0);
  EXPECT_TRUE(S_ISDIR(s.st_mode));
  EXPECT_EQ(s.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(ledgerPath));
}

TEST_F(HelperLedgerTest, RefusesADataFolderThatIsNotPrivateAndLeavesItUnchanged) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;
    int error;
  };
  const std::string target = root.makeFolder("target", 0700);
  const Case cases[] = {
      {"group and others may read", [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0755); }, EPERM},
      {"group may write", [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0720); }, EPERM},
      {"owned by another account",
       [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0700); ASSERT_EQ(::chown(p.c_str(), 501, 20), 0); }, EPERM},
      {"a link to a private folder", [&target](const std::string& p) { std::filesystem::create_directory_symlink(target, p); }, ELOOP},
      {"a file", [](const std::string& p) { std::ofstream(p) << "x"; ::chmod(p.c_str(), 0600); }, ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    c.make(data);
    // Mode, owner and inode are compared before and after, so a repair by chmod or chown would
    // show, and so would a new folder put in place of the old one. lstat keeps the link case about
    // the link itself.
    struct stat before {};
    ASSERT_EQ(::lstat(data.c_str(), &before), 0);
    // The path is well formed in each case, so dataFolder succeeds and the refusal has to come
    // from making the ledger, which looks at what stands there.
    const auto made = HelperLedger::make(dataFolder(data), HelperLedger::standardMaximumEntries);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code(), c.error);
    struct stat after {};
    ASSERT_EQ(::lstat(data.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// Every use walks to the data folder from "/" without following a link; a ledger made
// through one would be accepted and then refuse every move.
TEST_F(HelperLedgerTest, ALinkAboveTheDataFolderIsRefusedWhenTheLedgerIsMade) {
  root.makeFolder("real/data", 0700);
  root.makeLink("alias", root / "real");
  const auto made = HelperLedger::make(dataFolder(root / "alias/data"), 20000);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code(), ELOOP);
  // The missing folder would have to be made beyond the link. That nothing appears under real
  // shows the walk stopped before creating anything.
  EXPECT_FALSE(HelperLedger::make(dataFolder(root / "alias/new"), 20000).has_value());
  EXPECT_FALSE(std::filesystem::exists(root / "real/new"));
  // The same folder by its direct path is accepted, so the link alone caused the refusals.
  EXPECT_TRUE(HelperLedger::make(dataFolder(root / "real/data"), 20000).has_value());
}

// ---- Recording -----------------------------------------------------------------------

TEST_F(HelperLedgerTest, FirstRecordCreatesAPrivateFileAndFlushesItAndItsFolder) {
  auto ledger = makeLedger();
  ASSERT_NE(ledger, nullptr);
  EXPECT_TRUE(entries(*ledger).empty());

  const auto a = item("Example.app");
  const auto b = item("Other.app");
  ASSERT_TRUE(ledger->record(std::vector{a, b}, 501));

  struct stat s {};
  ASSERT_EQ(::lstat(ledgerPath.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(ledgerPath + ".new"));
  EXPECT_EQ(files->calls(Call::flushData), 1);  // before the rename
  EXPECT_EQ(files->calls(Call::flushFull), 1);  // the renamed file, through its descriptor
  EXPECT_EQ(files->calls(Call::flushFolder), 1);

  const auto list = entries(*ledger);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, a->path());
  EXPECT_EQ(list[0].identity, *a->identity());
  EXPECT_EQ(list[0].user, 501u);
  EXPECT_EQ(list[0].volume, std::nullopt);
  EXPECT_EQ(list[1].path, b->path());
  // The entry's date is the moment inside record, which the test cannot know exactly, so a minute
  // of slack is allowed.
  const double now = platform::PropertyListDate::fromSystemTime(std::chrono::system_clock::now()).secondsSinceReferenceDate;
  EXPECT_NEAR(list[1].date.secondsSinceReferenceDate, now, 60);
}

TEST_F(HelperLedgerTest, TheSameItemRecordedAgainKeepsOneEntryWithTheLaterPathAndDate) {
  auto ledger = makeLedger();
  const auto first = item("Example.app");
  const auto other = item("Other.app");
  ASSERT_TRUE(ledger->record(std::vector{first, other}, 501));
  const auto before = entries(*ledger);

  // Put back and moved again from elsewhere: the same file under a new name.
  std::filesystem::rename(root / "Example.app", root / "Moved.app");
  const auto again = item("Moved.app");
  // A rename keeps device, inode and creation time, so this counts as the same item although its
  // path has changed.
  ASSERT_EQ(again->identity(), first->identity());
  const auto written = ledger->record(std::vector{again}, 502);
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->at(0).besideOlder);
  // Until its move is over, the older entry stays beside it.
  EXPECT_EQ(pathsOf(entries(*ledger)), (std::vector<std::string>{first->path(), other->path(), again->path()}));

  // The first argument names the written entries whose moves took place: the older entries about
  // the same items go. The list of first, other and again becomes other and again.
  ledger->settle(*written, {});
  const auto after = entries(*ledger);
  EXPECT_EQ(pathsOf(after), (std::vector<std::string>{other->path(), again->path()}));
  EXPECT_EQ(after[1].user, 502u);
  EXPECT_GT(after[1].date, before[0].date);
}

// Two requests for one item: the second records it too, then finds it gone (the first
// moved it). Settling the second takes out its own entry alone, so the first's entry
// still leads the item back; a request that moved nothing over older entries writes nothing.
TEST_F(HelperLedgerTest, SettlingTakesOutOnlyTheEntriesItsOwnRecordWrote) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto b = item("b");
  const auto first = ledger->record(std::vector{a, b}, 501);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->at(0).besideOlder);
  // Neither entry has an older one beside it, so settling has nothing to take out and does not
  // even read the file. The counts are reset so that the calls made by record stay out of the
  // check.
  files->resetCounts();
  ledger->settle(*first, {});
  EXPECT_EQ(files->calls(Call::readWhole), 0);
  EXPECT_EQ(files->calls(Call::writeAll), 0);

  const auto second = ledger->record(std::vector{a}, 502);
  ASSERT_TRUE(second.has_value());
  // The second argument names the written entries whose items were not moved. Those entries are
  // removed themselves and the older ones stay: user 502's entry goes, user 501's still answers.
  ledger->settle({}, *second);
  EXPECT_EQ(pathsOf(entries(*ledger)), (std::vector<std::string>{a->path(), b->path()}));
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>(a->path()));
  EXPECT_EQ(ledger->recordedPath(*a, 502).value(), std::optional<std::string>());

  // Put back forgets exactly the entry that led it: another request's stays.
  const auto third = ledger->record(std::vector{a}, 502);
  ASSERT_TRUE(third.has_value());
  const auto found = ledger->recordedEntry(*a, 501).value();
  ASSERT_TRUE(found.has_value());
  // This takes an entry as it was read, not an item, so one of two entries about the same file can
  // go while the other stays. Forgetting the item would take out both.
  ledger->forgetEntries(std::span(&*found, 1));
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>());
  EXPECT_EQ(ledger->recordedPath(*a, 502).value(), std::optional<std::string>(a->path()));
}

TEST_F(HelperLedgerTest, RecordAtTheLimitDropsAsManyOfTheOldestAsItAdds) {
  auto ledger = makeLedger(20000);
  std::vector<Entry> full;
  for (std::uint64_t i = 0; i < 20000; ++i) full.push_back(entryFor("/old/" + std::to_string(i), 1000000 + i));
  write(*ledger, full);

  const auto items = std::vector{item("a"), item("b"), item("c")};
  // The ledger is full with 20000 entries, so three new ones push out /old/0, /old/1 and /old/2.
  // The list then starts at /old/3, and /old/19999 stands fourth from the end, just before the
  // three new entries.
  ASSERT_TRUE(ledger->record(items, 501));
  const auto list = entries(*ledger);
  ASSERT_EQ(list.size(), 20000u);
  EXPECT_EQ(list.front().path, "/old/3");
  EXPECT_EQ(list[list.size() - 4].path, "/old/19999");
  EXPECT_EQ(list[list.size() - 3].path, items[0]->path());
  EXPECT_EQ(list.back().path, items[2]->path());
}

TEST_F(HelperLedgerTest, ItemsWithoutIdentityAreNotRecordedButTheFileIsStillWritten) {
  auto ledger = makeLedger();
  const auto parent = DirectoryHandle::openPath(files, root.path()).value();
  // Nothing exists under this name, so there is no inode or creation time to store and no way to
  // recognise the item later. The record still succeeds and writes an empty list.
  ASSERT_TRUE(ledger->record(std::vector{OpenItem::notYetExisting(parent, "ghost")}, 501));
  EXPECT_TRUE(std::filesystem::exists(ledgerPath));
  EXPECT_TRUE(entries(*ledger).empty());
}

TEST_F(HelperLedgerTest, ConcurrentRecordsLoseNoEntry) {
  auto ledger = makeLedger();
  std::vector<OpenItem::Pointer> items;
  for (int i = 0; i < 16; ++i) items.push_back(item("item" + std::to_string(i)));
  std::vector<std::jthread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes items t, t+4, t+8 and t+12, so each item is recorded once and the threads
      // compete only for the list. If reading and writing back were not one locked step, a thread
      // could write over another's new entry and the count would fall below 16.
      for (int i = t; i < 16; i += 4) {
        if (!ledger->record(std::span(&items[static_cast<std::size_t>(i)], 1), 501)) ++failures;
      }
    });
  }
  // Destroying the jthreads joins them, so the checks below run after the last record has ended.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(entries(*ledger).size(), 16u);
}

TEST_F(HelperLedgerTest, EveryLedgerOfADataFolderSharesItsLock) {
  const auto folder = dataFolder(data);
  auto ledger = makeLedger(HelperLedger::standardMaximumEntries, folder);
  auto second = makeLedger(HelperLedger::standardMaximumEntries, folder);
  const auto a = item("a");
  std::atomic<bool> done = false;
  std::optional<DataFolder::Held> held(folder->hold());
  std::jthread recorder([&] {
    (void)second->record(std::vector{a}, 501);
    done = true;
  });
  // Gives the recorder time to reach the lock. If it starts late, done is still false, so timing
  // alone cannot fail this check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);  // waits for the lock another ledger's user holds
  // The hold has to end before the join, since the recorder cannot finish while it lasts.
  held.reset();
  recorder.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(entries(*ledger).size(), 1u);
}

// The proof that the lock is held is a data folder's own: another's opens nothing.
TEST_F(HelperLedgerTest, ReadingAndWritingNeedTheLockOfTheLedgersOwnDataFolder) {
  auto ledger = makeLedger();
  write(*ledger, {entryFor("/kept", 1)});
  // A second object on the same path. Its lock is a different one, so its hold is no proof to this
  // ledger even though both mean the same folder.
  const auto other = dataFolder(data);
  {
    const auto held = other->hold();
    EXPECT_EQ(ledger->readEntries(held), std::nullopt);
    // The attempted list is empty, so the final check would find "/kept" gone if the write had
    // been let through.
    EXPECT_FALSE(ledger->writeEntries(held, {}, false));
  }
  EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{"/kept"});
}

// ---- Damaged and unreadable files -----------------------------------------------------

TEST_F(HelperLedgerTest, AFileThatDoesNotDecodeIsSetAsideAndTheLedgerStartsAgain) {
  struct Case {
    const char* label;
    std::string contents;
  };
  const Case cases[] = {
      {"text", "this is not a property list"},
      {"an empty file", ""},
      {"a dictionary at the root", "<plist><dict><key>path</key><string>/x</string></dict></plist>"},
      {"a cut binary list", std::string("bplist00\xA1\x01", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    // Making the ledger creates the data folder, so the damaged file can only be put there
    // afterwards.
    auto ledger = makeLedger();
    ASSERT_NE(ledger, nullptr);
    root.writeFile("data/moved.plist", c.contents, 0600);

    const auto a = item("a");
    ASSERT_TRUE(ledger->record(std::vector{a}, 501));
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{a->path()});
    const auto copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy has to hold the exact bytes that were found, so nothing is lost for someone who
    // wants to look at them later.
    EXPECT_EQ(testing::readAll(data + "/" + copies[0]), c.contents);
  }
}

// A set-aside must be durable before a new file takes the name; if that cannot be known,
// nothing is written.
TEST_F(HelperLedgerTest, ASetAsideIsFlushedAndAFailedFlushBlocksTheWrite) {
  auto ledger = makeLedger();
  root.writeFile("data/moved.plist", "damaged", 0600);
  files->fail(Call::flushFolder);
  EXPECT_FALSE(ledger->record(std::vector{item("a")}, 501));
  // The damaged file had already been renamed when the flush failed, so the ledger's name is free.
  // It has to stay free: a new file written now could outlast a crash that undoes the rename's
  // durability.
  EXPECT_FALSE(std::filesystem::exists(ledgerPath));
  files->healAll();
  files->resetCounts();
  root.writeFile("data/moved.plist", "damaged again", 0600);
  ASSERT_TRUE(ledger->record(std::vector{item("a")}, 501));
  EXPECT_EQ(files->calls(Call::flushFolder), 2);  // after the set-aside, after the rename
}

TEST_F(HelperLedgerTest, AnElementThatIsNotAnEntryIsSkippedAndDroppedAtTheNextWrite) {
  auto ledger = makeLedger();
  PropertyList::Array array;
  array.push_back(entryFor("/kept/first", 1).encoded());
  PropertyList broken = entryFor("/broken", 2).encoded();
  // Without its identity the element is still valid property list data but no entry. The file as a
  // whole decodes, so it is not set aside; only this element is passed over.
  broken.dictionary()->erase("identity");
  array.push_back(broken);
  array.push_back(entryFor("/kept/second", 3).encoded());
  const auto bytes = platform::BinaryPropertyList::write(PropertyList(std::move(array))).value();
  root.writeFile("data/moved.plist", std::string(bytes.begin(), bytes.end()), 0600);

  EXPECT_EQ(pathsOf(entries(*ledger)), (std::vector<std::string>{"/kept/first", "/kept/second"}));
  // Recording no items still rewrites the file, from the entries that were understood, so three
  // elements become two.
  ASSERT_TRUE(ledger->record({}, 501));
  const std::string file = testing::readAll(ledgerPath);
  const auto rewritten = platform::BinaryPropertyList::read(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->array()->size(), 2u);
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(HelperLedgerTest, AnUnreadableLedgerBlocksRecordAndLookupAndForgetDoesNothing) {
  struct Case {
    const char* label;
    Call call;
  };
  const Case cases[] = {
      {"its status cannot be read", Call::statusAt},
      {"its bytes cannot be read", Call::readWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    auto ledger = makeLedger();
    const auto a = item("a");
    ASSERT_TRUE(ledger->record(std::vector{a}, 501));
    const std::string before = testing::readAll(ledgerPath);

    // The fault is limited to the ledger's name. A read error says nothing about the contents,
    // which may be good, so the file is neither set aside nor replaced, unlike one that was read
    // and did not decode.
    files->fail(c.call, EIO, "moved.plist");
    EXPECT_FALSE(ledger->record(std::vector{item("b")}, 501));
    ledger->forget(std::vector{a});
    // The lookup reports an error here, not an empty answer, so a caller can tell "cannot know"
    // from "no entry for this item".
    EXPECT_EQ(ledger->recordedPath(*a, 501), std::unexpected(HelperLedger::Unreadable{}));
    files->healAll();

    EXPECT_EQ(testing::readAll(ledgerPath), before);
    EXPECT_FALSE(std::filesystem::exists(ledgerPath + ".new"));
    EXPECT_TRUE(damagedCopies().empty());
  }
}

// Whatever stands at the ledger's name and is not a file this helper could have written
// is set aside as it is, never opened or followed, and the ledger starts again empty.
TEST_F(HelperLedgerTest, AnythingButALedgerFileAtItsNameIsSetAsideUnread) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    // Tells from the copy's path whether it is still the kind of thing that was arranged, not
    // merely something under the right name.
    std::function<bool(const std::string&)> isSetAside;
  };
  const std::string target = root.writeFile("target", "keep me");
  const Case cases[] = {
      {"a link to a file", [&] { root.makeLink("data/moved.plist", target); },
       [](const std::string& p) { return std::filesystem::is_symlink(p); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ledgerPath.c_str(), 0600), 0); },
       [](const std::string& p) { return std::filesystem::is_fifo(p); }},
      {"a folder", [&] { root.makeFolder("data/moved.plist/inside"); },
       [](const std::string& p) { return std::filesystem::is_directory(p + "/inside"); }},
      {"a file over the size cap",
       [&] {
         root.writeFile("data/moved.plist", "", 0600);
         // One byte over the cap is the smallest size refused. Growing the file by resizing avoids
         // writing that much data.
         std::filesystem::resize_file(ledgerPath, HelperLedger::maximumFileSize + 1);
       },
       [](const std::string& p) {
         return std::filesystem::file_size(p) == static_cast<std::uintmax_t>(HelperLedger::maximumFileSize + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    auto ledger = makeLedger();
    c.arrange();
    files->resetCounts();
    const auto a = item("a");
    ASSERT_TRUE(ledger->record(std::vector{a}, 501));
    // Type and size settle the matter before any contents are read. A FIFO opened for reading
    // could otherwise wait for a writer while the ledger's lock is held.
    EXPECT_EQ(files->calls(Call::readWhole), 0);
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{a->path()});
    const auto copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(c.isSetAside(data + "/" + copies[0]));
    EXPECT_EQ(testing::readAll(target), "keep me");
  }
}

TEST_F(HelperLedgerTest, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
  auto ledger = makeLedger();
  root.writeFile("data/moved.plist", "damaged", 0600);
  // Setting aside is done by a rename. When that fails, the damaged bytes are the only copy there
  // is, so record and lookup both give up and no temporary file is begun.
  files->fail(Call::renameExclusive, EROFS);
  const auto a = item("a");
  EXPECT_FALSE(ledger->record(std::vector{a}, 501));
  EXPECT_EQ(ledger->recordedPath(*a, 501), std::unexpected(HelperLedger::Unreadable{}));
  EXPECT_EQ(testing::readAll(ledgerPath), "damaged");
  EXPECT_FALSE(std::filesystem::exists(ledgerPath + ".new"));
}

// Whatever stands at the temporary file's name must neither hang the writer while it
// holds the ledger lock (a FIFO opened for writing waits for a reader) nor block every
// later write (a link or a folder). Each runs in a child that is killed if it hangs.
TEST_F(HelperLedgerTest, NothingAtTheTemporaryNameHangsOrBlocksAWrite) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const std::string target = root.writeFile("target", "keep me");
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((ledgerPath + ".new").c_str(), 0600), 0); }},
      {"a link", [&] { root.makeLink("data/moved.plist.new", target); }},
      {"a folder", [&] { root.makeFolder("data/moved.plist.new/inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    auto ledger = makeLedger();
    c.arrange();
    const auto a = item("a");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs neither the rest of the test nor the destructor
    // of the temporary folder, which the parent still uses. Its exit status carries the result: 0
    // when the record succeeded.
    if (child == 0) ::_exit(ledger->record(std::vector{a}, 501) ? 0 : 1);
    int status = 0;
    pid_t waited = 0;
    // Polls up to 500 times at 10 ms, about five seconds. If waited is still 0 after that, the
    // child hangs and has to be killed and reaped before the test fails; a blocking wait would
    // hang along with it.
    for (int i = 0; i < 500 && (waited = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the write hung";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{a->path()});
    // The obstacle was moved away, not deleted, and carries the temporary file's prefix. The
    // default prefix would find nothing here, because the ledger file itself was never damaged.
    EXPECT_EQ(damagedCopies("moved.plist-damaged-").size(), 1u);
    EXPECT_EQ(testing::readAll(target), "keep me");
  }
}

// ---- Failed writes ---------------------------------------------------------------------

TEST_F(HelperLedgerTest, AFailedWriteLeavesTheOldFileUntouched) {
  struct Case {
    const char* label;
    // A row may need several calls to fail together: the early flush has two forms, and the row
    // for it makes both fail.
    std::vector<Call> calls;
    // Tells whether the write got as far as creating the temporary file. When it did, the file
    // stays behind with no contents; when opening it failed, there is none.
    bool emptyTemporaryLeft;
  };
  const Case cases[] = {
      {"the temporary file cannot be opened", {Call::openAt}, false},
      {"the disk is full", {Call::writeAll}, true},
      {"the mode cannot be set", {Call::changeMode}, true},
      {"the early flush fails in both forms", {Call::flushData, Call::flushFull}, true},
      {"the rename fails", {Call::renameReplacing}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    auto ledger = makeLedger();
    ASSERT_TRUE(ledger->record(std::vector{item("old")}, 501));
    const std::string before = testing::readAll(ledgerPath);
    struct stat old {};
    ASSERT_EQ(::stat(ledgerPath.c_str(), &old), 0);

    // Made before the faults are set, so the faults can hit only calls made inside record.
    const auto fresh = item("new");
    for (const Call call : c.calls) files->fail(call);
    EXPECT_FALSE(ledger->record(std::vector{fresh}, 501));
    files->healAll();

    EXPECT_EQ(testing::readAll(ledgerPath), before);
    struct stat now {};
    ASSERT_EQ(::stat(ledgerPath.c_str(), &now), 0);
    // Equal bytes alone could also come from a rewritten copy; the same inode shows that the old
    // file was never replaced.
    EXPECT_EQ(now.st_ino, old.st_ino);
    if (c.emptyTemporaryLeft) {
      // What had been written is cut back to nothing, so a failed write keeps no partial list and,
      // on a full disk, holds no space for contents.
      EXPECT_EQ(std::filesystem::file_size(ledgerPath + ".new"), 0u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(ledgerPath + ".new"));
    }
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{root / "old"});
  }
}

TEST_F(HelperLedgerTest, RecordFailsWhenTheNewFileCannotBeMadeDurable) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto b = item("b");
  // The full flush and the folder flush come after the rename. A false result therefore does not
  // promise the old list: the new file may already be in place, only not known to be durable.
  files->fail(Call::flushFull);
  EXPECT_FALSE(ledger->record(std::vector{a}, 501));
  files->healAll();
  files->fail(Call::flushFolder);
  EXPECT_FALSE(ledger->record(std::vector{b}, 501));
}

// ---- The last file kept ----------------------------------------------------------------

// Whatever rewrote or replaced the file since this ledger, or another on the same memory,
// last wrote it, even with bytes of the same size, the ledger reads and rewrites what the
// file now holds.
TEST_F(HelperLedgerTest, AFileChangedBehindTheLedgerIsReadAsItNowIs) {
  const std::vector<Entry> written = {entryFor("/Applications/Example.app", 1, 501, "V"), entryFor("/Users/ann/b", 2)};
  // Changes one letter and keeps the length, so the encoded file has the same size as the
  // original. A ledger that went by size alone would take the old contents for the current ones.
  std::vector<Entry> otherPath = written;
  otherPath[0].path = "/Applications/Examplf.app";
  std::vector<Entry> otherDate = written;
  for (auto& entry : otherDate) entry.date = platform::PropertyListDate{2.5};  // one object, as before
  std::vector<Entry> oneMore = written;
  oneMore.push_back(entryFor("/Users/ann/c", 3));
  const auto bytesOf = [](const std::vector<Entry>& list) {
    const auto bytes = LedgerFile::encode(list).value();
    return std::string(bytes.begin(), bytes.end());
  };
  // Truncates and rewrites the same file, so its inode stays and the file at the name is still the
  // one the ledger wrote.
  const auto inPlace = [this](const std::string& bytes) {
    std::ofstream(ledgerPath, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Writes a second file and renames it over the first, so the inode changes even when the bytes
  // are the same.
  const auto replaced = [this](const std::string& bytes) {
    std::ofstream(ledgerPath + ".other", std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(ledgerPath + ".other", ledgerPath);
  };
  const std::string original = bytesOf(written);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict>"
      "<key>path</key><string>/x</string><key>identity</key><dict><key>device</key><integer>7</integer>"
      "<key>inode</key><integer>1</integer><key>birth</key><integer>1001</integer></dict>"
      "<key>user</key><integer>501</integer><key>date</key><date>2001-01-01T00:00:01Z</date></dict></array></plist>";
  // The values repeat the XML above: device 7, inode 1 and birth 1001, no volume because the key
  // is absent, and a date of 1.0 because the text lies one second after the reference date, the
  // start of 2001.
  const std::vector<Entry> fromXml = {Entry{"/x", ItemIdentity{7, 1, 1001}, std::nullopt, 501, {1.0}}};
  std::string garbage = original;
  // Breaks the signature at the start of the file, so the bytes no longer decode while the size
  // stays the same.
  garbage[0] = 'X';
  struct Case {
    const char* label;
    std::function<void()> change;
    std::vector<Entry> expected;
  };
  const Case cases[] = {
      {"a path rewritten in place, same size", [&] { inPlace(bytesOf(otherPath)); }, otherPath},
      {"the dates rewritten in place, same size", [&] { inPlace(bytesOf(otherDate)); }, otherDate},
      {"bytes of the same size that do not decode", [&] { inPlace(garbage); }, {}},
      {"replaced by a file of the same bytes", [&] { replaced(original); }, written},
      {"replaced by one entry more", [&] { replaced(bytesOf(oneMore)); }, oneMore},
      {"replaced by an XML file", [&] { replaced(xml); }, fromXml},
      {"removed", [&] { std::filesystem::remove(ledgerPath); }, {}},
  };
  // The two "same size" rows mean something only if this holds, so it is checked before the cases
  // run.
  ASSERT_EQ(bytesOf(otherPath).size(), original.size());
  ASSERT_EQ(bytesOf(otherDate).size(), original.size());
  for (const bool reopened : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (reopened ? ", read by a ledger opened on the same memory" : ""));
      std::filesystem::remove_all(data);
      const auto memory = dataFolder(data);
      auto ledger = makeLedger(HelperLedger::standardMaximumEntries, memory);
      write(*ledger, written);
      ASSERT_EQ(entries(*ledger), written);
      c.change();
      // A new ledger on the same data folder object starts with what that object keeps, so
      // outdated memory would show here as well as in the ledger that wrote the file.
      if (reopened) ledger = makeLedger(HelperLedger::standardMaximumEntries, memory);

      EXPECT_EQ(entries(*ledger), c.expected);
      // This ledger has a data folder object of its own with nothing kept, so it has to decode the
      // file and gives an independent answer to compare with.
      EXPECT_EQ(entries(*makeLedger()), c.expected);
      // Written back from what was read, not from what the ledger wrote before.
      const auto added = item("added");
      // The write is what makes outdated memory harmful: a record built on the old list would
      // bring back entries the file no longer has, or drop ones it gained.
      ASSERT_TRUE(ledger->record(std::vector{added}, 501));
      const auto now = entries(*makeLedger());
      ASSERT_EQ(now.size(), c.expected.size() + 1);
      EXPECT_EQ(std::vector<Entry>(now.begin(), now.end() - 1), c.expected);
      EXPECT_EQ(now.back().path, added->path());
    }
  }
}

// Requests on what a data folder keeps, each on a ledger of its own as the service opens
// them, with another request's ledger coming between two steps of one, leave what the
// same requests leave when nothing is kept (every read decoding the file), and the bytes
// the generic writer writes for what a fresh read finds: for ledgers of unusual paths, and
// for a full one whose oldest entries fall off.
TEST_F(HelperLedgerTest, RequestsOnKeptMemoryLeaveWhatRequestsKeepingNothingLeave) {
  std::vector<Entry> full;
  // Each third entry, starting with the first, has no volume, so the full ledger mixes both forms
  // of entry.
  for (std::uint64_t i = 0; i < 20000; ++i) {
    full.push_back(entryFor("/old/" + std::to_string(i), 1000000 + i, 501,
                            i % 3 == 0 ? std::nullopt : std::optional<std::string>("V")));
  }
  struct Case {
    const char* label;
    std::vector<Entry> start;
  };
  const Case cases[] = {
      {"no entries", {}},
      {"non-ASCII and long paths",
       {entryFor("/Users/ann/Café", 1, 501, "VOLUME-é"),
        entryFor("/Users/ann/" + std::string(3000, 'x') + "/日本語", 2), entryFor("/🙂", 3, 502, "V")}},
      {"a full ledger at its limit", full},
  };
  const auto items = std::vector{item("Café 日本語.app"), item(std::string(200, 'L')), item("plain")};
  // Encodes the list entry by entry through the general property list writer. Its bytes are the
  // reference for the ledger's own writer, whatever shortcuts that one takes.
  const auto generic = [](const std::vector<Entry>& list) {
    PropertyList::Array array;
    for (const auto& e : list) array.push_back(e.encoded());
    return platform::BinaryPropertyList::write(PropertyList(std::move(array))).value();
  };
  // The entries after each step, their dates (the moment of each run) left out.
  const auto run = [&](const Case& c, bool kept) {
    const std::string path = kept ? data : root / "keeping-nothing";
    std::filesystem::remove_all(path);
    const auto memory = dataFolder(path);
    // In the kept run each new ledger shares one data folder object and so its memory. In the
    // reference run each gets a new object and starts by reading the file.
    const auto open = [&] { return makeLedger(20000, kept ? memory : dataFolder(path)); };
    write(*open(), c.start);
    std::vector<std::vector<Entry>> steps;
    // Compares a fresh read of the file with its raw bytes and with what a ledger opened like the
    // others reports. The dates are cleared only after that, because they differ between the two
    // runs and would spoil the later comparison.
    const auto step = [&] {
      auto now = entries(*makeLedger(20000, dataFolder(path)));
      EXPECT_EQ(testing::readBytes(path + "/moved.plist"), generic(now));
      EXPECT_EQ(entries(*open()), now);
      for (auto& e : now) e.date = {};
      steps.push_back(std::move(now));
    };
    // Three rounds give seven steps: record and forget; record, forget through another ledger and
    // settle; record and settle with mixed outcomes. The ledger opened at the top of a round is
    // used to its end, so what it learned before another ledger wrote can be out of date.
    for (int round = 0; round < 3; ++round) {
      const auto ledger = open();
      const auto written = ledger->record(items, 501);
      EXPECT_TRUE(written.has_value());
      if (!written) return steps;
      step();
      if (round == 1) {
        // A second ledger takes out the entries about the third item between this round's record
        // and its settle. The settle below then gets a written entry that is no longer in the file
        // and has to cope with that.
        open()->forget(std::vector{items[2]});
        step();
      }
      switch (round) {
        case 0:
          ledger->forget(std::vector{items[0]});
          break;
        case 1:
          ledger->settle(*written, {});
          break;
        default:
          // The first two items count as moved and lose their older entries. The third counts as
          // not moved and loses the entry just written, which leaves it with none, since the round
          // before had forgotten it.
          ledger->settle(std::span(*written).first(2), std::span(*written).subspan(2));
          break;
      }
      step();
    }
    return steps;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto keptSteps = run(c, true);
    const auto reference = run(c, false);
    // A run whose record failed returns early with fewer steps. Stopping here keeps the loop below
    // from reading past the end of the shorter list.
    ASSERT_EQ(keptSteps.size(), reference.size());
    for (std::size_t i = 0; i < keptSteps.size(); ++i) EXPECT_EQ(keptSteps[i], reference[i]) << "step " << i;
    // Only the full ledger has this many entries. Its first record leaves 19997 old entries and 3
    // new ones; the later records add the same three items again, so 19997 old entries still fit
    // and none of them is dropped.
    if (c.start.size() == full.size()) {
      // The first request's three entries pushed out the three oldest; the later ones only
      // replaced entries about the same items, or filled what the forgets left.
      EXPECT_EQ(keptSteps.back().front().path, "/old/3");
    }
  }
}

// ---- Forgetting and looking up ---------------------------------------------------------

TEST_F(HelperLedgerTest, ForgetRemovesOnlyTheItemsEntriesWithoutTheFullFlush) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto b = item("b");
  const auto c = item("c");
  ASSERT_TRUE(ledger->record(std::vector{a, b, c}, 501));
  files->resetCounts();

  ledger->forget(std::vector{a, c});
  EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{b->path()});
  // Forgetting makes do with the early flush. Should a crash undo the rewrite, the old list comes
  // back with entries nobody needs any more, whereas a lost record would leave a moved item
  // without its way back.
  EXPECT_EQ(files->calls(Call::flushData), 1);
  EXPECT_EQ(files->calls(Call::flushFull), 0);
  EXPECT_EQ(files->calls(Call::flushFolder), 0);
}

TEST_F(HelperLedgerTest, ForgetWithoutAnyIdentityTouchesNothing) {
  auto ledger = makeLedger();
  const auto parent = DirectoryHandle::openPath(files, root.path()).value();
  ledger->forget(std::vector{OpenItem::notYetExisting(parent, "ghost")});
  // With no identity to match there is nothing to take out, so forget ends without creating the
  // file, unlike record, which writes an empty list.
  EXPECT_FALSE(std::filesystem::exists(ledgerPath));
  EXPECT_EQ(files->calls(Call::flushData), 0);
}

TEST_F(HelperLedgerTest, RecordedPathAnswersOnlyTheAccountThatMovedTheItemWithItsNewestEntry) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto identity = *a->identity();
  // Three entries are about one file, two of them from user 501 with another account's between
  // them. User 501 gets the later of its own two, user 503 gets its single one, and user 502, who
  // moved nothing, gets no path.
  write(*ledger, {Entry{"/first/place", identity, std::nullopt, 501, {1}},
                  Entry{"/other/account", identity, std::nullopt, 503, {2}},
                  Entry{"/newest/place", identity, std::nullopt, 501, {3}},
                  entryFor("/unrelated", 99, 501)});
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>("/newest/place"));
  EXPECT_EQ(ledger->recordedPath(*a, 503).value(), std::optional<std::string>("/other/account"));
  EXPECT_EQ(ledger->recordedPath(*a, 502).value(), std::optional<std::string>());
  const auto parent = DirectoryHandle::openPath(files, root.path()).value();
  // This item has the name of an existing file but was made without looking at it, so it has no
  // identity. Lookups go by identity, and the name alone finds nothing.
  EXPECT_EQ(ledger->recordedPath(*OpenItem::notYetExisting(parent, "a"), 501).value(), std::optional<std::string>());
}

// Naming a volume may read a system folder: a request's items, in several folders of
// one device, have it named once for the record and once for the forget.
TEST_F(HelperLedgerTest, EachDeviceOfARequestsItemsIsNamedOnce) {
  files->setVolume("V");
  root.makeFolder("inner");
  std::vector<OpenItem::Pointer> items;
  // Four items in two folders on one device: asking per item would count 4 calls and per folder 2,
  // while one per device gives 1. The counts are reset between the record and the forget so that
  // each is judged alone.
  for (const char* name : {"a", "b", "inner/c", "inner/d"}) items.push_back(item(name));
  auto ledger = makeLedger();
  files->resetCounts();
  ASSERT_TRUE(ledger->record(items, 501));
  EXPECT_EQ(files->calls(Call::volumeIdentifier), 1);
  const auto recorded = entries(*ledger);
  ASSERT_EQ(recorded.size(), 4u);
  for (const auto& entry : recorded) EXPECT_EQ(entry.volume, "V") << entry.path;

  files->resetCounts();
  ledger->forget(items);
  EXPECT_EQ(files->calls(Call::volumeIdentifier), 1);
  EXPECT_TRUE(entries(*ledger).empty());
}

// An item of another volume may share the inode and creation time: its entries are not
// about this item, so no record, settle or forget of this item takes them out.
TEST_F(HelperLedgerTest, EntriesOfAnotherVolumesItemWithTheSameInodeAndBirthAreLeftAlone) {
  files->setVolume("V");
  auto ledger = makeLedger();
  const auto a = item("a");
  const ItemIdentity same = *a->identity();
  // The first entry agrees with the item in device, inode and birth and differs only in the
  // volume, W against V. The second has no volume to compare and differs in the device, so each of
  // the two ways to tell items apart is tried.
  const std::vector<Entry> others{Entry{"/other/volume", same, "W", 501, {1}},
                                  Entry{"/other/device", {same.device + 1, same.inode, same.birth}, std::nullopt, 501,
                                        {2}}};
  write(*ledger, others);

  const auto written = ledger->record(std::vector{a}, 501);
  ASSERT_TRUE(written.has_value());
  // Neither of the other entries counts as an older one about this item, so settling as moved has
  // nothing to remove and all three remain.
  EXPECT_FALSE(written->at(0).besideOlder);
  ledger->settle(*written, {});
  EXPECT_EQ(pathsOf(entries(*ledger)), (std::vector<std::string>{"/other/volume", "/other/device", a->path()}));
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional(a->path()));

  ledger->forget(std::vector{a});
  EXPECT_EQ(entries(*ledger), others);
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::nullopt);
}

TEST_F(HelperLedgerTest, AnEntryWithoutAVolumeStillLeadsBackAnItemWhoseVolumeIsNowKnown) {
  auto ledger = makeLedger();
  const auto a = item("a");
  ASSERT_TRUE(ledger->record(std::vector{a}, 501));  // no volume known at the time
  const std::string volume = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  files->setVolume(volume);
  // The entry has no volume while the item now has one. A missing volume is not taken as a
  // mismatch, so device, inode and birth decide and the item is found.
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>(a->path()));
  ASSERT_TRUE(ledger->record(std::vector{item("b")}, 501));
  EXPECT_EQ(entries(*ledger).back().volume, volume);
}

TEST_F(HelperLedgerTest, IsOnLedgerVolumeComparesDevicesWithTheDataFolder) {
  auto ledger = makeLedger();
  const auto here = DirectoryHandle::openPath(files, root.path()).value();
  EXPECT_EQ(ledger->isOnLedgerVolume(here->descriptor()), true);
  // /proc is a file system of its own on Linux, so its device differs from that of the temporary
  // folder without anything being mounted for the test.
  const auto proc = DirectoryHandle::openPath(files, "/proc").value();
  EXPECT_EQ(ledger->isOnLedgerVolume(proc->descriptor()), false);
  // A data folder moved away is no answer about volumes.
  std::filesystem::remove_all(data);
  EXPECT_EQ(ledger->isOnLedgerVolume(here->descriptor()), std::unexpected(PosixError(ENOENT)));
}

// ---- Crash safety ---------------------------------------------------------------------

// What the file must hold: the entries' paths and identities, without their dates.
using Key = std::tuple<std::string, std::uint64_t, std::int64_t, std::uint32_t>;

std::vector<Key> keysOf(const std::vector<Entry>& list) {
  std::vector<Key> keys;
  for (const auto& entry : list) keys.emplace_back(entry.path, entry.identity.inode, entry.identity.birth, entry.user);
  return keys;
}

// One step of the random workload: a record or a forget. The items are indexes into the list
// shared by parent and child, so both can work out the same step on their own; an index may occur
// twice.
struct Operation {
  bool record = true;
  std::vector<std::size_t> items;
  std::uint32_t user = 501;
};

// The list an operation turns a list into, by the rules of record and forget.
std::vector<Key> apply(std::vector<Key> keys, const Operation& operation, const std::vector<OpenItem::Pointer>& items,
                       std::size_t maximum) {
  // Goes by inode and birth alone. That is enough in this model because the real items all lie in
  // one temporary folder.
  const auto touched = [&](const Key& key) {
    return std::any_of(operation.items.begin(), operation.items.end(),
                       [&](std::size_t i) {
                         return items[i]->identity()->inode == std::get<1>(key) && items[i]->identity()->birth == std::get<2>(key);
                       });
  };
  if (!operation.record) {
    std::erase_if(keys, touched);
    return keys;
  }
  // Older entries about the items stay, outside the limit, until the moves are settled.
  const std::size_t added = operation.items.size();
  const auto others = static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [&](const Key& key) { return !touched(key); }));
  // The other entries may fill what the added ones leave of the limit. With a limit of 610, three
  // added and 609 others, 609 - min(609, 607) drops 2; with 600 others nothing is dropped. The
  // inner min keeps the unsigned subtraction from wrapping when more is added than the limit
  // allows.
  std::size_t dropped = others - std::min(others, maximum - std::min(maximum, added));
  // Walks from the front, where the oldest entries stand, and passes over those about the items
  // until the number to drop is used up.
  std::erase_if(keys, [&](const Key& key) {
    if (dropped == 0 || touched(key)) return false;
    --dropped;
    return true;
  });
  // New entries go to the end in the order of the request, and an index that occurs twice adds two
  // entries.
  for (const auto i : operation.items) {
    keys.emplace_back(items[i]->path(), items[i]->identity()->inode, items[i]->identity()->birth, operation.user);
  }
  return keys;
}

TEST_F(HelperLedgerTest, AKilledWriterLeavesTheListBeforeOrAfterItsWriteNeverDamage) {
  // SIGKILL leaves the page cache intact, so flushes cannot change what it shows; they
  // are skipped to let the kills land at many more moments of the writes.
  const std::size_t maximum = 610;
  files->skipFlushes = true;
  auto ledger = makeLedger(static_cast<std::int64_t>(maximum));
  ASSERT_NE(ledger, nullptr);
  files->slowWrites = true;

  // A large enough file that the kills often land inside a write.
  std::vector<Entry> filler;
  for (std::uint64_t i = 0; i < 600; ++i) filler.push_back(entryFor("/filler/" + std::to_string(i), 5000000 + i));
  write(*ledger, filler);
  std::vector<OpenItem::Pointer> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("item" + std::to_string(i)));

  // The fixed seed gives the same operations in each run. Where a kill lands still depends on
  // timing, so the checks below accept the list on either side of the cut.
  std::mt19937 random(777);
  std::vector<Key> state = keysOf(entries(*ledger));
  int interruptedWrites = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<Operation> operations(300);
    for (auto& operation : operations) {
      // About two in three operations record and the rest forget, each with one to three items.
      // Nothing is ever settled, so older entries about an item pile up until a forget takes them
      // out.
      operation.record = random() % 3 != 0;
      operation.user = 501 + random() % 2;
      for (std::size_t n = 1 + random() % 3; n > 0; --n) operation.items.push_back(random() % items.size());
    }
    const auto pause = std::chrono::microseconds(random() % 40000);
    // The first function is the writing process, which works through the operations until it is
    // killed. The second sets how long it is left alone, from 0 to just under 40 ms, so the kills
    // spread over different moments of a write.
    const auto killed = testing::killDuring(
        [&](int progress) {
          for (std::uint32_t i = 0; i < operations.size(); ++i) {
            // Announce each operation before it starts, so the parent knows which was cut.
            if (::write(progress, &i, sizeof i) != sizeof i) return false;
            std::vector<OpenItem::Pointer> chosen;
            for (const auto index : operations[i].items) chosen.push_back(items[index]);
            if (!operations[i].record) {
              ledger->forget(chosen);
            } else if (!ledger->record(chosen, operations[i].user)) {
              return false;
            }
          }
          return true;
        },
        [&](int) { std::this_thread::sleep_for(pause); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;
    // Reading to the end leaves the last number announced, which is the operation that was cut;
    // all earlier ones had finished. It stays -1 when the kill came before the first announcement.
    std::int64_t started = -1;
    std::uint32_t announced = 0;
    while (::read(killed.progress.get(), &announced, sizeof announced) == sizeof announced) started = announced;

    std::vector<Key> before = state;
    // If operation 5 was the last one announced, before is the list after operations 0 to 4 and
    // after adds operation 5. The kill may have come on either side of the rename, so both lists
    // are right and nothing else is.
    for (std::int64_t i = 0; i < started; ++i) before = apply(before, operations[static_cast<std::size_t>(i)], items, maximum);
    const std::vector<Key> after =
        started >= 0 ? apply(before, operations[static_cast<std::size_t>(started)], items, maximum) : before;

    ASSERT_TRUE(std::filesystem::is_regular_file(ledgerPath)) << "round " << round;
    std::vector<Entry> read;
    {
      // This ledger last used the file before the child wrote to it. The read therefore also shows
      // that a change made by another process is noticed and old memory is not handed out.
      const auto held = ledger->dataFolder()->hold();
      auto list = ledger->readEntries(held);
      ASSERT_TRUE(list.has_value()) << "round " << round;
      read = std::move(*list);
    }
    // A file that does not decode would have been set aside by the read just above and looked like
    // an empty list, so a half-written file would show up here as a copy.
    ASSERT_TRUE(damagedCopies().empty()) << "round " << round << " left a file that does not decode";
    const auto keys = keysOf(read);
    ASSERT_TRUE(keys == before || keys == after) << "round " << round << ": " << keys.size() << " entries after operation "
                                                 << started << ", expected " << before.size() << " or " << after.size();
    ASSERT_FALSE(keys.empty());
    // Counted only when the two lists differ. An operation that changes nothing, such as
    // forgetting items that have no entry, cannot tell whether the kill came before or after its
    // write.
    if (keys == before && before != after) ++interruptedWrites;
    // The next round starts from the list that survived, so the model stays exact although each
    // round ends at an unknown point.
    state = keys;
  }
  // Most kills should land in the middle of an operation, not between two.
  EXPECT_GT(interruptedWrites, 0);
}

}  // namespace
}  // namespace vantle
