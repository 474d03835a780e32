/*
 * Exercises the record of moved items as a file on disk: where its folder is looked for, how
 * folder and file are made, which places are turned down, and what failed or simultaneous updates
 * leave behind. An update passes the present entries through a function and stores what it
 * returns, so the tests compare that result with a later read. Everything lives in temporary
 * folders on the real file system, except where a system call has to fail and a faulty file system
 * is used. The helpers read bytes and modes straight from disk, independently of the code under
 * test.
 */
#include "client/MoveRecordFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using MoveRecord::Entry;
using Entries = std::vector<Entry>;
using testing::FaultyFileSystem;

// A file that cannot be opened gives an empty string, not an error. The link test relies on this,
// since most of its rows never make the file it compares before and after.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the set-id
// and sticky bits too, so an unexpected one fails the comparison. If the call fails the zeroed
// status gives 0, which matches none of the expected modes.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The entries are captured by value, so the returned function can outlive the argument. It
// appends, which keeps older entries first.
MoveRecordFile::Change adding(Entries more) {
  return [more](Entries entries) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
}

const Entries two{{"/Applications/A.app", "/Users/ann/.Trash/A.app", 100}, {"/b", "/Users/ann/.Trash/b", 200}};

// An absolute XDG_STATE_HOME wins, then HOME, then the home from the user database, the last two
// with /.local/state added. Trailing slashes go first, so "/h/" gives "/h/.local/state" and "/"
// gives "/.local/state" without a doubled slash.
TEST(MoveRecordFileTest, TheStateFolderIsTheOneTheEnvironmentNamesOrTheHomesOwn) {
  using Environment = std::map<std::string, std::string, std::less<>>;
  const struct {
    const char* label;
    Environment environment;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  } cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", "/s/state"}, {"HOME", "/h"}}, "/d", "/s/state"},
      {"XDG_STATE_HOME with trailing slashes", {{"XDG_STATE_HOME", "/s/state//"}}, std::nullopt, "/s/state"},
      {"a relative XDG_STATE_HOME is ignored", {{"XDG_STATE_HOME", "state"}, {"HOME", "/h"}}, "/d", "/h/.local/state"},
      {"HOME", {{"HOME", "/h/"}}, "/d", "/h/.local/state"},
      {"HOME at the root", {{"HOME", "/"}}, std::nullopt, "/.local/state"},
      {"an empty HOME: the user database's", {{"HOME", ""}}, "/d", "/d/.local/state"},
      {"no HOME: the user database's", {}, "/d", "/d/.local/state"},
      {"no home anywhere", {}, std::nullopt, std::nullopt},
      {"a relative home anywhere", {{"HOME", "h"}}, "d", std::nullopt},
  };
  for (const auto& row : cases) {
    // An empty variable is handed over as a present but empty string, so it is stateFolder itself
    // that has to treat it like a missing one.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = row.environment.find(name);
      return found == row.environment.end() ? std::nullopt : std::optional(found->second);
    };
    const auto folder = MoveRecordFile::stateFolder(lookup, row.home);
    // The error is reduced to an empty optional, because the table only says whether there is a
    // folder and which.
    EXPECT_EQ(folder ? std::optional(*folder) : std::nullopt, row.folder) << row.label;
  }
}

TEST(MoveRecordFileTest, ARecordIsKeptInAFolderOfTheAccountsOwnAndReadBack) {
  const testing::TemporaryFolder temporary;
  // Neither home nor anything below it exists yet, so the first real update has to make the whole
  // chain.
  const std::string state = temporary / "home/.local/state";
  MoveRecordFile record(platform::linuxFileSystem(), state, ::geteuid());
  EXPECT_EQ(record.path(), state + "/vantle/moved.json");

  EXPECT_EQ(record.read(), Entries{}) << "no record yet is an empty one";
  // A change that leaves an absent record empty must succeed without creating the folder or the
  // file.
  EXPECT_EQ(record.update([](Entries entries) { return entries; }), Entries{});
  EXPECT_FALSE(std::filesystem::exists(temporary / "home")) << "nothing is made while there is nothing to keep";

  EXPECT_EQ(record.update(adding(two)), two);
  EXPECT_EQ(record.read(), two);
  EXPECT_EQ(modeOf(state + "/vantle"), 0700u);
  EXPECT_EQ(modeOf(state + "/vantle/moved.json"), 0600u);
  EXPECT_EQ(modeOf(temporary / "home/.local"), 0700u) << "missing state folders are made as XDG asks";

  // Entries are removed by their Trash path, not by the path they came from.
  EXPECT_EQ(record.update([](Entries entries) { return MoveRecord::without(std::move(entries), two[0].trash); }),
            Entries{two[1]});
  EXPECT_EQ(record.read(), Entries{two[1]});
}

// Each row spoils exactly one thing about the folder or the record. Both read and update must then
// give an error, and whatever a link points to must stay untouched.
TEST(MoveRecordFileTest, ARecordPlaceAnotherCouldHaveSetUpIsNeverUsed) {
  const struct {
    const char* label;
    std::function<void(const testing::TemporaryFolder&)> arrange;
  } cases[] = {
      {"the folder is a link to another folder",
       [](const testing::TemporaryFolder& t) {
         t.makeFolder("elsewhere", 0700);
         t.makeLink("state/vantle", t / "elsewhere");
       }},
      {"the folder is writable by its group",
       [](const testing::TemporaryFolder& t) { t.makeFolder("state/vantle", 0770); }},
      {"the folder is writable by anyone",
       [](const testing::TemporaryFolder& t) { t.makeFolder("state/vantle", 01777); }},
      {"the folder is a file", [](const testing::TemporaryFolder& t) { t.writeFile("state/vantle", "x"); }},
      {"the record is a link to a record",
       [](const testing::TemporaryFolder& t) {
         t.makeFolder("state/vantle", 0700);
         t.writeFile("elsewhere.json", MoveRecord::encode(two), 0600);
         t.makeLink("state/vantle/moved.json", t / "elsewhere.json");
       }},
      {"the record is a FIFO",
       [](const testing::TemporaryFolder& t) {
         t.makeFolder("state/vantle", 0700);
         // Opening a FIFO for reading normally waits for a writer, so code that opened it plainly
         // would hang here instead of failing.
         ASSERT_EQ(::mkfifo((t / "state/vantle/moved.json").c_str(), 0600), 0);
       }},
      {"the record is a folder",
       [](const testing::TemporaryFolder& t) { t.makeFolder("state/vantle/moved.json", 0700); }},
      {"the record is not a record",
       [](const testing::TemporaryFolder& t) {
         t.makeFolder("state/vantle", 0700);
         // The closing brace is missing. Update has to refuse as well: starting afresh from an
         // unreadable record would wipe out the entries in it.
         t.writeFile("state/vantle/moved.json", "{\"version\": 1", 0600);
       }},
  };
  for (const auto& row : cases) {
    const testing::TemporaryFolder temporary;
    temporary.makeFolder("state", 0700);
    row.arrange(temporary);
    const auto before = contents(temporary / "elsewhere.json");
    MoveRecordFile record(platform::linuxFileSystem(), temporary / "state", ::geteuid());
    const auto read = record.read();
    EXPECT_FALSE(read) << row.label;
    const auto updated = record.update(adding(two));
    ASSERT_FALSE(updated) << row.label;
    // The sentence must name the record's path, so that the user can find what is in the way.
    EXPECT_NE(updated.error().find(record.path()), std::string::npos) << row.label << ": " << updated.error();
    EXPECT_EQ(contents(temporary / "elsewhere.json"), before) << row.label;
    // This file would appear if the linked folder of the first row were followed.
    EXPECT_FALSE(std::filesystem::exists(temporary / "elsewhere/moved.json")) << row.label;
  }
}

// The new content goes to moved.json.new, which is then renamed over the record. A failure at any
// of these steps must therefore leave the old bytes in place.
TEST(MoveRecordFileTest, AFailedReplacementLeavesTheRecordAsItWas) {
  const struct {
    const char* label;
    FaultyFileSystem::Call call;
  } cases[] = {
      {"the temporary file cannot be opened", FaultyFileSystem::Call::openAt},
      {"the disk is full", FaultyFileSystem::Call::writeAll},
      {"the flush fails", FaultyFileSystem::Call::flushFull},
      {"the rename fails", FaultyFileSystem::Call::renameReplacing},
  };
  for (const auto& row : cases) {
    const testing::TemporaryFolder temporary;
    const auto fileSystem = std::make_shared<FaultyFileSystem>();
    MoveRecordFile record(fileSystem, temporary / "state", ::geteuid());
    // This update runs before any fault is set, so there is a record to preserve.
    ASSERT_EQ(record.update(adding({two[0]})), Entries{two[0]}) << row.label;
    const std::string before = contents(record.path());

    // The open fault is limited to the temporary file's name, so that the failure comes at the
    // replacement and not at some earlier open.
    if (row.call == FaultyFileSystem::Call::openAt) {
      fileSystem->fail(row.call, EACCES, "moved.json.new");
    } else {
      fileSystem->fail(row.call, ENOSPC);
    }
    const auto updated = record.update(adding({two[1]}));
    EXPECT_FALSE(updated) << row.label;
    // The record shares this file system, so the faults must be lifted before it is read again.
    fileSystem->healAll();
    EXPECT_EQ(contents(record.path()), before) << row.label;
    EXPECT_EQ(record.read(), Entries{two[0]}) << row.label;
    // Whatever the failed attempt left behind must not block the next one.
    EXPECT_EQ(record.update(adding({two[1]})), two) << row.label << ": the next update works";
  }
}

TEST(MoveRecordFileTest, ClientsRunningAtOnceLoseNoEntry) {
  const testing::TemporaryFolder temporary;
  MoveRecordFile record(platform::linuxFileSystem(), temporary / "state", ::geteuid());
  constexpr int perClient = 15;
  {
    // The inner block ends the threads' lifetime: each jthread joins when the vector is destroyed,
    // so the read below sees every finished update.
    std::vector<std::jthread> clients;
    for (int client = 0; client < 3; ++client) {
      clients.emplace_back([&, client] {
        // Each run of the client opens the record anew, as separate processes do.
        MoveRecordFile own(platform::linuxFileSystem(), temporary / "state", ::geteuid());
        for (int n = 0; n < perClient; ++n) {
          // Names run from "/0.0" to "/2.14" and are all distinct, as are their Trash paths, so no
          // entry can replace another. An update lost to a race, or one that failed, shows as a
          // count below 45.
          const std::string name = "/" + std::to_string(client) + "." + std::to_string(n);
          (void)own.update(adding({{name, "/t" + name, n}}));
        }
      });
    }
  }
  EXPECT_EQ(record.read()->size(), 3u * perClient);
}

// The question is whether the name itself exists, so a link counts even when its target does not.
// A missing parent, or a file where a folder is needed, simply means the item is not there.
TEST(MoveRecordFileTest, AnItemIsInTheTrashWhileItsTrashPathNamesAnything) {
  const testing::TemporaryFolder temporary;
  temporary.makeFolder("Trash", 0700);
  temporary.writeFile("Trash/file", "x");
  temporary.makeLink("Trash/dangling", temporary / "nowhere");
  const MoveRecordFile record(platform::linuxFileSystem(), temporary / "state", ::geteuid());
  const struct {
    const char* label;
    std::string trash;
    bool inTrash;
  } cases[] = {
      {"a file", temporary / "Trash/file", true},
      {"a link that leads nowhere", temporary / "Trash/dangling", true},
      {"nothing", temporary / "Trash/gone", false},
      {"below a file", temporary / "Trash/file/x", false},
      {"the Trash itself gone", temporary / "NoTrash/x", false},
  };
  for (const auto& row : cases) EXPECT_EQ(record.inTrash({"/x", row.trash, 0}), row.inTrash) << row.label;
}

}  // namespace
}  // namespace vantle
