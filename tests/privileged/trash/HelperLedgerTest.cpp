#include "privileged/trash/HelperLedger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/plist/BinaryPropertyList.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::PosixError;
using platform::PosixResult;
using platform::PropertyList;
using Entry = HelperLedger::Entry;

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Forwards every call to the system, except the one a test makes fail.
class FaultyFiles : public LedgerFiles {
 public:
  enum class Fault { none, openForWriting, write, changeMode, replace, flushFolder, setAside };
  Fault fault = Fault::none;
  std::optional<std::string> volume;  // what volumeOf answers
  int folderFlushes = 0;
  bool slowWrites = false;

  PosixResult<platform::UniqueFd> openForWriting(const DirectoryHandle& folder, const std::string& name) override {
    if (fault == Fault::openForWriting) return std::unexpected(PosixError(EACCES));
    return LedgerFiles::openForWriting(folder, name);
  }
  PosixResult<void> write(platform::BorrowedFd fd, std::span<const std::byte> bytes) override {
    if (slowWrites) {
      // A slow disk: the file grows a piece at a time, widening the moment a crash can hit.
      for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        if (auto written = LedgerFiles::write(fd, bytes.subspan(at, std::min<std::size_t>(1024, bytes.size() - at))); !written) {
          return written;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return {};
    }
    if (fault == Fault::write) {
      // A full disk after part of the file was written.
      (void)LedgerFiles::write(fd, bytes.first(bytes.size() / 2));
      return std::unexpected(PosixError(ENOSPC));
    }
    return LedgerFiles::write(fd, bytes);
  }
  PosixResult<void> changeMode(platform::BorrowedFd fd, mode_t mode) override {
    if (fault == Fault::changeMode) return std::unexpected(PosixError(EPERM));
    return LedgerFiles::changeMode(fd, mode);
  }
  PosixResult<void> replace(const DirectoryHandle& folder, const std::string& from, const std::string& to) override {
    if (fault == Fault::replace) return std::unexpected(PosixError(EIO));
    return LedgerFiles::replace(folder, from, to);
  }
  bool flushFolder(const DirectoryHandle& folder) override {
    ++folderFlushes;
    return fault != Fault::flushFolder && LedgerFiles::flushFolder(folder);
  }
  PosixResult<std::string> setAside(const std::string& path) override {
    if (fault == Fault::setAside) return std::unexpected(PosixError(EROFS));
    return LedgerFiles::setAside(path);
  }
  std::optional<std::string> volumeOf(const DirectoryHandle&) override { return volume; }
};

class HelperLedgerTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder root;
  std::string data = root / "data";
  std::string url = data + "/moved.plist";
  std::shared_ptr<FaultyFiles> files = std::make_shared<FaultyFiles>();
  std::vector<std::string> flushed;  // the paths given to flush
  int aheads = 0;
  bool flushResult = true;
  bool aheadResult = true;

  HelperLedger::Pointer makeLedger(std::int64_t maximumEntries = HelperLedger::standardMaximumEntries) {
    return HelperLedger::make(
        url, maximumEntries,
        [this](const std::string& path) {
          flushed.push_back(path);
          return flushResult;
        },
        [this](platform::BorrowedFd) {
          ++aheads;
          return aheadResult;
        },
        files);
  }

  // A file in the items folder, opened as the policy would hand it over.
  OpenItem::Pointer item(const std::string& name) {
    if (!std::filesystem::exists(root / name)) root.writeFile(name, name);
    auto opened = OpenItem::openPath(root / name);
    EXPECT_TRUE(opened.has_value());
    return opened.value_or(nullptr);
  }

  std::vector<Entry> entries(HelperLedger& ledger) {
    std::scoped_lock held(HelperLedger::lock());
    auto read = ledger.readEntries();
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::vector<Entry>{});
  }

  void write(HelperLedger& ledger, const std::vector<Entry>& list) {
    std::scoped_lock held(HelperLedger::lock());
    ASSERT_TRUE(ledger.writeEntries(list, false));
  }

  std::vector<std::string> damagedCopies() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("moved-damaged-")) names.push_back(name);
    }
    return names;
  }
};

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
  EXPECT_FALSE(std::filesystem::exists(url));
}

TEST_F(HelperLedgerTest, RefusesADataFolderThatIsNotPrivateAndLeavesItUnchanged) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;
  };
  const std::string target = root.makeFolder("target", 0700);
  const Case cases[] = {
      {"group and others may read", [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0755); }},
      {"group may write", [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0720); }},
      {"owned by another account",
       [](const std::string& p) { std::filesystem::create_directory(p); ::chmod(p.c_str(), 0700); ASSERT_EQ(::chown(p.c_str(), 501, 20), 0); }},
      {"a link to a private folder", [&target](const std::string& p) { std::filesystem::create_directory_symlink(target, p); }},
      {"a file", [](const std::string& p) { std::ofstream(p) << "x"; ::chmod(p.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    c.make(data);
    struct stat before {};
    ASSERT_EQ(::lstat(data.c_str(), &before), 0);
    EXPECT_EQ(makeLedger(), nullptr);
    struct stat after {};
    ASSERT_EQ(::lstat(data.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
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
  ASSERT_EQ(::lstat(url.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(url + ".new"));
  EXPECT_EQ(aheads, 1);
  EXPECT_EQ(flushed, std::vector<std::string>{url});
  EXPECT_EQ(files->folderFlushes, 1);

  const auto list = entries(*ledger);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, a->path());
  EXPECT_EQ(list[0].identity, *a->identity());
  EXPECT_EQ(list[0].user, 501u);
  EXPECT_EQ(list[0].volume, std::nullopt);
  EXPECT_EQ(list[1].path, b->path());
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
  ASSERT_EQ(again->identity(), first->identity());
  ASSERT_TRUE(ledger->record(std::vector{again}, 502));

  const auto after = entries(*ledger);
  EXPECT_EQ(pathsOf(after), (std::vector<std::string>{other->path(), again->path()}));
  EXPECT_EQ(after[1].user, 502u);
  EXPECT_GT(after[1].date, before[0].date);
}

TEST_F(HelperLedgerTest, RecordAtTheLimitDropsAsManyOfTheOldestAsItAdds) {
  auto ledger = makeLedger(20000);
  std::vector<Entry> full;
  for (std::uint64_t i = 0; i < 20000; ++i) full.push_back(entryFor("/old/" + std::to_string(i), 1000000 + i));
  write(*ledger, full);

  const auto items = std::vector{item("a"), item("b"), item("c")};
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
  const auto parent = DirectoryHandle::openPath(root.path()).value();
  ASSERT_TRUE(ledger->record(std::vector{OpenItem::notYetExisting(parent, "ghost")}, 501));
  EXPECT_TRUE(std::filesystem::exists(url));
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
      for (int i = t; i < 16; i += 4) {
        if (!ledger->record(std::span(&items[static_cast<std::size_t>(i)], 1), 501)) ++failures;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(entries(*ledger).size(), 16u);
}

TEST_F(HelperLedgerTest, EveryLedgerSharesOneLock) {
  auto ledger = makeLedger();
  auto second = makeLedger();
  ASSERT_EQ(&HelperLedger::lock(), &HelperLedger::lock());
  const auto a = item("a");
  std::atomic<bool> done = false;
  std::unique_lock held(HelperLedger::lock());
  std::jthread recorder([&] {
    (void)second->record(std::vector{a}, 501);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);  // waits for the lock another ledger's user holds
  held.unlock();
  recorder.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(entries(*ledger).size(), 1u);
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
    auto ledger = makeLedger();
    ASSERT_NE(ledger, nullptr);
    root.writeFile("data/moved.plist", c.contents, 0600);

    const auto a = item("a");
    ASSERT_TRUE(ledger->record(std::vector{a}, 501));
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{a->path()});
    const auto copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentsOf(data + "/" + copies[0]), c.contents);
  }
}

TEST_F(HelperLedgerTest, AnElementThatIsNotAnEntryIsSkippedAndDroppedAtTheNextWrite) {
  auto ledger = makeLedger();
  PropertyList::Array array;
  array.push_back(entryFor("/kept/first", 1).encoded());
  PropertyList broken = entryFor("/broken", 2).encoded();
  broken.dictionary()->erase("identity");
  array.push_back(broken);
  array.push_back(entryFor("/kept/second", 3).encoded());
  const auto bytes = platform::BinaryPropertyList::write(PropertyList(std::move(array))).value();
  root.writeFile("data/moved.plist", std::string(bytes.begin(), bytes.end()), 0600);

  EXPECT_EQ(pathsOf(entries(*ledger)), (std::vector<std::string>{"/kept/first", "/kept/second"}));
  ASSERT_TRUE(ledger->record({}, 501));
  const std::string file = contentsOf(url);
  const auto rewritten = platform::BinaryPropertyList::read(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->array()->size(), 2u);
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(HelperLedgerTest, ReadableDecodesOnlyWholeEntries) {
  const PropertyList good = entryFor("/Applications/Example.app", 42, 501, "VOLUME").encoded();
  ASSERT_EQ(HelperLedger::Readable::decode(good).entry, entryFor("/Applications/Example.app", 42, 501, "VOLUME"));

  struct Case {
    const char* label;
    std::function<void(PropertyList::Dictionary&)> change;
    bool decodes;
  };
  const auto identity = [](PropertyList::Dictionary& d) -> PropertyList::Dictionary& { return *d.find("identity")->dictionary(); };
  const Case cases[] = {
      {"without a volume", [](auto& d) { d.erase("volume"); }, true},
      {"with keys it does not know", [](auto& d) { d.set("comment", "x"); }, true},
      {"an inode above the signed range", [&](auto& d) { identity(d).set("inode", std::numeric_limits<std::uint64_t>::max()); }, true},
      {"without a path", [](auto& d) { d.erase("path"); }, false},
      {"a path that is a number", [](auto& d) { d.set("path", 5); }, false},
      {"without an identity", [](auto& d) { d.erase("identity"); }, false},
      {"an identity without a birth", [&](auto& d) { identity(d).erase("birth"); }, false},
      {"a negative inode", [&](auto& d) { identity(d).set("inode", -1); }, false},
      {"a device above the signed range", [&](auto& d) { identity(d).set("device", std::numeric_limits<std::uint64_t>::max()); }, false},
      {"a user above 32 bits", [](auto& d) { d.set("user", std::int64_t{1} << 32); }, false},
      {"a negative user", [](auto& d) { d.set("user", -2); }, false},
      {"a volume that is not text", [](auto& d) { d.set("volume", 1); }, false},
      {"a date given as text", [](auto& d) { d.set("date", "2025-01-09"); }, false},
  };
  for (const auto& c : cases) {
    PropertyList element = good;
    c.change(*element.dictionary());
    EXPECT_EQ(HelperLedger::Readable::decode(element).entry.has_value(), c.decodes) << c.label;
  }
  EXPECT_FALSE(HelperLedger::Readable::decode(PropertyList("not a dictionary")).entry.has_value());
}

TEST_F(HelperLedgerTest, AnUnreadableLedgerBlocksRecordAndLookupAndForgetDoesNothing) {
  auto ledger = makeLedger();
  std::filesystem::create_directory(url);  // a folder where the file should be
  const auto a = item("a");
  EXPECT_FALSE(ledger->record(std::vector{a}, 501));
  ledger->forget(std::vector{a});
  EXPECT_EQ(ledger->recordedPath(*a, 501), std::unexpected(HelperLedger::Unreadable{}));
  EXPECT_TRUE(std::filesystem::is_directory(url));
  EXPECT_FALSE(std::filesystem::exists(url + ".new"));
  EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(HelperLedgerTest, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
  auto ledger = makeLedger();
  root.writeFile("data/moved.plist", "damaged", 0600);
  files->fault = FaultyFiles::Fault::setAside;
  const auto a = item("a");
  EXPECT_FALSE(ledger->record(std::vector{a}, 501));
  EXPECT_EQ(ledger->recordedPath(*a, 501), std::unexpected(HelperLedger::Unreadable{}));
  EXPECT_EQ(contentsOf(url), "damaged");
  EXPECT_FALSE(std::filesystem::exists(url + ".new"));
}

// ---- Failed writes ---------------------------------------------------------------------

TEST_F(HelperLedgerTest, AFailedWriteLeavesTheOldFileUntouched) {
  struct Case {
    const char* label;
    FaultyFiles::Fault fault;
    bool failAhead;
    bool emptyTemporaryLeft;
  };
  const Case cases[] = {
      {"the temporary file cannot be opened", FaultyFiles::Fault::openForWriting, false, false},
      {"the disk is full", FaultyFiles::Fault::write, false, true},
      {"the mode cannot be set", FaultyFiles::Fault::changeMode, false, true},
      {"the early flush fails", FaultyFiles::Fault::none, true, true},
      {"the rename fails", FaultyFiles::Fault::replace, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data);
    auto ledger = makeLedger();
    ASSERT_TRUE(ledger->record(std::vector{item("old")}, 501));
    const std::string before = contentsOf(url);
    struct stat old {};
    ASSERT_EQ(::stat(url.c_str(), &old), 0);

    files->fault = c.fault;
    aheadResult = !c.failAhead;
    EXPECT_FALSE(ledger->record(std::vector{item("new")}, 501));
    files->fault = FaultyFiles::Fault::none;
    aheadResult = true;

    EXPECT_EQ(contentsOf(url), before);
    struct stat now {};
    ASSERT_EQ(::stat(url.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    if (c.emptyTemporaryLeft) {
      EXPECT_EQ(std::filesystem::file_size(url + ".new"), 0u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(url + ".new"));
    }
    EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{root / "old"});
  }
}

TEST_F(HelperLedgerTest, RecordFailsWhenTheNewFileCannotBeMadeDurable) {
  auto ledger = makeLedger();
  flushResult = false;
  EXPECT_FALSE(ledger->record(std::vector{item("a")}, 501));
  flushResult = true;
  files->fault = FaultyFiles::Fault::flushFolder;
  EXPECT_FALSE(ledger->record(std::vector{item("b")}, 501));
}

// ---- Forgetting and looking up ---------------------------------------------------------

TEST_F(HelperLedgerTest, ForgetRemovesOnlyTheItemsEntriesWithoutTheFullFlush) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto b = item("b");
  const auto c = item("c");
  ASSERT_TRUE(ledger->record(std::vector{a, b, c}, 501));
  flushed.clear();
  aheads = 0;
  files->folderFlushes = 0;

  ledger->forget(std::vector{a, c});
  EXPECT_EQ(pathsOf(entries(*ledger)), std::vector<std::string>{b->path()});
  EXPECT_EQ(aheads, 1);
  EXPECT_TRUE(flushed.empty());
  EXPECT_EQ(files->folderFlushes, 0);
}

TEST_F(HelperLedgerTest, ForgetWithoutAnyIdentityTouchesNothing) {
  auto ledger = makeLedger();
  const auto parent = DirectoryHandle::openPath(root.path()).value();
  ledger->forget(std::vector{OpenItem::notYetExisting(parent, "ghost")});
  EXPECT_FALSE(std::filesystem::exists(url));
  EXPECT_EQ(aheads, 0);
}

TEST_F(HelperLedgerTest, RecordedPathAnswersOnlyTheAccountThatMovedTheItemWithItsNewestEntry) {
  auto ledger = makeLedger();
  const auto a = item("a");
  const auto identity = *a->identity();
  write(*ledger, {Entry{"/first/place", identity, std::nullopt, 501, {1}},
                  Entry{"/other/account", identity, std::nullopt, 503, {2}},
                  Entry{"/newest/place", identity, std::nullopt, 501, {3}},
                  entryFor("/unrelated", 99, 501)});
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>("/newest/place"));
  EXPECT_EQ(ledger->recordedPath(*a, 503).value(), std::optional<std::string>("/other/account"));
  EXPECT_EQ(ledger->recordedPath(*a, 502).value(), std::optional<std::string>());
  const auto parent = DirectoryHandle::openPath(root.path()).value();
  EXPECT_EQ(ledger->recordedPath(*OpenItem::notYetExisting(parent, "a"), 501).value(), std::optional<std::string>());
}

TEST_F(HelperLedgerTest, VolumesDecideWhenBothAreKnownAndDevicesOtherwise) {
  const ItemIdentity item{7, 42, 1042};
  struct Case {
    const char* label;
    Entry entry;
    std::optional<std::string> itemVolume;
    bool about;
  };
  const auto with = [](ItemIdentity identity, std::optional<std::string> volume) {
    return Entry{"/x", identity, std::move(volume), 501, {0}};
  };
  const Case cases[] = {
      {"same volume, device renumbered since", with({9, 42, 1042}, "V"), "V", true},
      {"other volume, same device number", with({7, 42, 1042}, "W"), "V", false},
      {"entry without a volume, same device", with({7, 42, 1042}, std::nullopt), "V", true},
      {"item without a volume, same device", with({7, 42, 1042}, "V"), std::nullopt, true},
      {"no volumes, other device", with({8, 42, 1042}, std::nullopt), std::nullopt, false},
      {"inode reused by a newer file", with({7, 42, 2000}, "V"), "V", false},
      {"other inode", with({7, 43, 1042}, "V"), "V", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry.isAbout(item, c.itemVolume), c.about) << c.label;
}

TEST_F(HelperLedgerTest, AnEntryWithoutAVolumeStillLeadsBackAnItemWhoseVolumeIsNowKnown) {
  auto ledger = makeLedger();
  const auto a = item("a");
  ASSERT_TRUE(ledger->record(std::vector{a}, 501));  // no volume known at the time
  files->volume = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  EXPECT_EQ(ledger->recordedPath(*a, 501).value(), std::optional<std::string>(a->path()));
  ASSERT_TRUE(ledger->record(std::vector{item("b")}, 501));
  EXPECT_EQ(entries(*ledger).back().volume, files->volume);
}

TEST_F(HelperLedgerTest, IsOnLedgerVolumeComparesDevicesWithTheDataFolder) {
  auto ledger = makeLedger();
  const auto here = DirectoryHandle::openPath(root.path()).value();
  EXPECT_TRUE(ledger->isOnLedgerVolume(here->descriptor()));
  const auto proc = DirectoryHandle::openPath("/proc").value();
  EXPECT_FALSE(ledger->isOnLedgerVolume(proc->descriptor()));
  std::filesystem::remove_all(data);
  EXPECT_FALSE(ledger->isOnLedgerVolume(here->descriptor()));
}

// ---- Crash safety ---------------------------------------------------------------------

// What the file must hold: the entries' paths and identities, without their dates.
using Key = std::tuple<std::string, std::uint64_t, std::int64_t, std::uint32_t>;

std::vector<Key> keysOf(const std::vector<Entry>& list) {
  std::vector<Key> keys;
  for (const auto& entry : list) keys.emplace_back(entry.path, entry.identity.inode, entry.identity.birth, entry.user);
  return keys;
}

struct Operation {
  bool record = true;
  std::vector<std::size_t> items;
  std::uint32_t user = 501;
};

// The list an operation turns a list into, by the rules of record and forget.
std::vector<Key> apply(std::vector<Key> keys, const Operation& operation, const std::vector<OpenItem::Pointer>& items,
                       std::size_t maximum) {
  const auto touched = [&](const Key& key) {
    return std::any_of(operation.items.begin(), operation.items.end(),
                       [&](std::size_t i) {
                         return items[i]->identity()->inode == std::get<1>(key) && items[i]->identity()->birth == std::get<2>(key);
                       });
  };
  std::erase_if(keys, touched);
  if (operation.record) {
    for (const auto i : operation.items) {
      keys.emplace_back(items[i]->path(), items[i]->identity()->inode, items[i]->identity()->birth, operation.user);
    }
    if (keys.size() > maximum) keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(maximum));
  }
  return keys;
}

TEST_F(HelperLedgerTest, AKilledWriterLeavesTheListBeforeOrAfterItsWriteNeverDamage) {
  // SIGKILL leaves the page cache intact, so flushes cannot change what it shows; they
  // are skipped to let the kills land at many more moments of the writes.
  const std::size_t maximum = 610;
  const auto noFlush = [](const std::string&) { return true; };
  const auto noAhead = [](platform::BorrowedFd) { return true; };
  auto ledger = HelperLedger::make(url, static_cast<std::int64_t>(maximum), noFlush, noAhead, files);
  ASSERT_NE(ledger, nullptr);
  files->slowWrites = true;

  // A large enough file that the kills often land inside a write.
  std::vector<Entry> filler;
  for (std::uint64_t i = 0; i < 600; ++i) filler.push_back(entryFor("/filler/" + std::to_string(i), 5000000 + i));
  write(*ledger, filler);
  std::vector<OpenItem::Pointer> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("item" + std::to_string(i)));

  std::mt19937 random(777);
  std::vector<Key> state = keysOf(entries(*ledger));
  int interruptedWrites = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<Operation> operations(300);
    for (auto& operation : operations) {
      operation.record = random() % 3 != 0;
      operation.user = 501 + random() % 2;
      for (std::size_t n = 1 + random() % 3; n > 0; --n) operation.items.push_back(random() % items.size());
    }
    int progress[2];
    ASSERT_EQ(::pipe2(progress, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      for (std::uint32_t i = 0; i < operations.size(); ++i) {
        // Announce each operation before it starts, so the parent knows which was cut.
        if (::write(progress[1], &i, sizeof i) != sizeof i) ::_exit(2);
        if (operations[i].record) {
          std::vector<OpenItem::Pointer> chosen;
          for (const auto index : operations[i].items) chosen.push_back(items[index]);
          if (!ledger->record(chosen, operations[i].user)) ::_exit(3);
        } else {
          std::vector<OpenItem::Pointer> chosen;
          for (const auto index : operations[i].items) chosen.push_back(items[index]);
          ledger->forget(chosen);
        }
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child failed: " << status;
    std::int64_t started = -1;
    std::uint32_t announced = 0;
    while (::read(progress[0], &announced, sizeof announced) == sizeof announced) started = announced;
    ::close(progress[0]);

    std::vector<Key> before = state;
    for (std::int64_t i = 0; i < started; ++i) before = apply(before, operations[static_cast<std::size_t>(i)], items, maximum);
    const std::vector<Key> after =
        started >= 0 ? apply(before, operations[static_cast<std::size_t>(started)], items, maximum) : before;

    ASSERT_TRUE(std::filesystem::is_regular_file(url)) << "round " << round;
    std::vector<Entry> read;
    {
      std::scoped_lock held(HelperLedger::lock());
      auto list = ledger->readEntries();
      ASSERT_TRUE(list.has_value()) << "round " << round;
      read = std::move(*list);
    }
    ASSERT_TRUE(damagedCopies().empty()) << "round " << round << " left a file that does not decode";
    const auto keys = keysOf(read);
    ASSERT_TRUE(keys == before || keys == after) << "round " << round << ": " << keys.size() << " entries after operation "
                                                 << started << ", expected " << before.size() << " or " << after.size();
    ASSERT_FALSE(keys.empty());
    if (keys == before && before != after) ++interruptedWrites;
    state = keys;
  }
  // Most kills should land in the middle of an operation, not between two.
  EXPECT_GT(interruptedWrites, 0);
}

}  // namespace
}  // namespace vantle
