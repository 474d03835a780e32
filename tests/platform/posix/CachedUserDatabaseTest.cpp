/*
 * Checks when the cached user database may reuse an answer and when it must ask again. A Fixture
 * lays out a private folder standing for the system's files, and a CountingDatabase behind the
 * cache counts the lookups that reach it. Tests ask the same question repeatedly, change a file or
 * the answer in between, and read from the count whether the cache answered by itself. Sources
 * have to be in place before cached() is called wherever a test wants them there from the start.
 */
#include "platform/posix/CachedUserDatabase.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

// Uneven spaces, a trailing comment and a line for another database are included, and answers must
// still be kept with them.
const std::string kFilesAndSystemd = "passwd: files systemd\ngroup:  files systemd # local\nshadow: files\n";

// Counts every lookup of each kind; a hook may run inside any of them.
class CountingDatabase final : public UserDatabase {
 public:
  // Mutable because the lookups are const in the interface and still have to be counted.
  mutable int lookups = 0;
  // Tests change this behind the cache's back: an answer of 80 afterwards was kept, one of 81 was
  // looked up anew.
  std::uint32_t adminGroup = 80;
  bool groupsFail = false;
  // The smallest buffer a user lookup accepts; at 0 any size will do.
  std::size_t bufferNeeded = 0;
  std::function<void()> during;

  // Gives three different outcomes: an ERANGE error for a small buffer, an empty optional for a
  // user that does not exist, and the record. The buffer is judged first, so a small one fails for
  // unknown users too.
  PosixResult<std::optional<User>> userById(std::uint32_t user, std::size_t bufferSize) const override {
    looked();
    if (bufferSize < bufferNeeded) return std::unexpected(PosixError(ERANGE));
    if (user != 501) return std::optional<User>{};
    return std::optional<User>(User{"ann", 20, "/Users/ann"});
  }
  std::optional<std::uint32_t> groupByName(const std::string& name) const override {
    looked();
    if (name != "admin") return std::nullopt;
    return adminGroup;
  }
  std::optional<std::vector<std::uint32_t>> groupsOf(const std::string&, std::uint32_t primary) const override {
    looked();
    if (groupsFail) return std::nullopt;
    return std::vector<std::uint32_t>{primary, adminGroup};
  }

 private:
  void looked() const {
    // Counted before the hook runs, and the caller forms its answer after it, so a change made by
    // the hook falls in the middle of a lookup.
    ++lookups;
    if (during) during();
  }
};

struct Fixture {
  // An empty optional leaves nsswitch.conf out altogether, which is not the same as an empty file.
  explicit Fixture(const std::optional<std::string>& nameServiceSwitch = kFilesAndSystemd) {
    if (nameServiceSwitch) folder.writeFile("nsswitch.conf", *nameServiceSwitch);
    // The cache only watches this file for change; the answers come from the counting database,
    // whatever is written here.
    folder.writeFile("group", "admin:x:80:ann\n");
    ::mkdir((folder / "lib").c_str(), 0755);
    ::mkdir((folder / "dynamic-uid").c_str(), 0755);
  }
  CachedUserDatabase cached() {
    // The userdb folders are not watched themselves, but the folders that would hold them are, so
    // their appearance is still noticed. The services folder is watched though it may not exist
    // yet.
    return CachedUserDatabase(
        database, {folder / "nsswitch.conf",
                   {folder / "nsswitch.conf", folder / "group", folder.path(), folder / "lib", folder / "services",
                    folder / "dynamic-uid"},
                   {folder / "userdb", folder / "lib/userdb"},
                   folder / "services",
                   {"io.systemd.DynamicUser", "io.systemd.Multiplexer"}});
  }
  // A service's socket stands in as a file: only its name is judged.
  void addService(const std::string& name) {
    ::mkdir((folder / "services").c_str(), 0755);
    folder.writeFile("services/" + name, "");
  }
  testing::TemporaryFolder folder;
  // Shared with the cache, so a test can still alter the answers and read the count after the
  // cache was made.
  std::shared_ptr<CountingDatabase> database = std::make_shared<CountingDatabase>();
};

TEST(CachedUserDatabaseTest, KeepsAnswersOnlyWhereTheFilesAndSystemdsOwnServicesAreTheSources) {
  // The rows turn on exact matches: one foreign source, an action in brackets or a missing group
  // line ends the keeping, and io.systemd.DynamicUser2 does not pass for the known service whose
  // name it begins with. A services folder that exists but is empty does no harm.
  const struct {
    const char* label;
    std::optional<std::string> nameServiceSwitch;
    const char* foreignRecord;  // made before the first lookup
    std::vector<std::string> services;
    bool kept;
  } cases[] = {
      {"files and systemd", kFilesAndSystemd, nullptr, {}, true},
      {"files alone", "passwd: files\ngroup: files\ninitgroups: files\n", nullptr, {}, true},
      {"another source for users", "passwd: files ldap\ngroup: files\n", nullptr, {}, false},
      {"an action between sources", "passwd: files\ngroup: files [NOTFOUND=return] systemd\n", nullptr, {}, false},
      {"another source for group lists", kFilesAndSystemd + "initgroups: files sss\n", nullptr, {}, false},
      {"no line for groups: the default", "passwd: files\n", nullptr, {}, false},
      {"no nsswitch.conf", std::nullopt, nullptr, {}, false},
      {"systemd's records in a folder", kFilesAndSystemd, "userdb", {}, false},
      {"systemd's records in a folder below", kFilesAndSystemd, "lib/userdb", {}, false},
      {"systemd's own services", kFilesAndSystemd, nullptr, {"io.systemd.DynamicUser", "io.systemd.Multiplexer"}, true},
      {"an empty folder of services", kFilesAndSystemd, "services", {}, true},
      {"another service beside them", kFilesAndSystemd, nullptr, {"io.systemd.DynamicUser", "io.systemd.Home"}, false},
      {"a service named like a known one", kFilesAndSystemd, nullptr, {"io.systemd.DynamicUser2"}, false},
  };
  for (const auto& row : cases) {
    Fixture fixture(row.nameServiceSwitch);
    if (row.foreignRecord) ::mkdir((fixture.folder / row.foreignRecord).c_str(), 0755);
    for (const auto& service : row.services) fixture.addService(service);
    const auto cached = fixture.cached();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cached.groupByName("admin"), 80u) << row.label;
      EXPECT_EQ(cached.groupsOf("ann", 20), (std::vector<std::uint32_t>{20, 80})) << row.label;
      EXPECT_EQ(cached.userById(501, 1024).value()->name, "ann") << row.label;
    }
    // Two rounds of three questions reach the database 3 times if the first answers are kept and 6
    // times if not. The answers themselves are right either way, so only the count tells the
    // difference.
    EXPECT_EQ(fixture.database->lookups, row.kept ? 3 : 6) << row.label;
  }
}

TEST(CachedUserDatabaseTest, AnyChangeToASourceOrItsFolderDropsEveryAnswer) {
  const struct {
    const char* label;
    std::function<void(testing::TemporaryFolder&)> change;
  } cases[] = {
      {"group written in place", [](auto& folder) { folder.writeFile("group", "admin:x:81:ann\n"); }},
      {"group replaced",
       [](auto& folder) {
         folder.writeFile("group.new", "admin:x:81:ann\n");
         ::rename((folder / "group.new").c_str(), (folder / "group").c_str());
       }},
      {"group's mode", [](auto& folder) { ::chmod((folder / "group").c_str(), 0600); }},
      {"another file in the folder", [](auto& folder) { folder.writeFile("passwd", "ann:x:501:20::/Users/ann:\n"); }},
      {"a dynamic user comes", [](auto& folder) { folder.writeFile("dynamic-uid/61184", "admin\n"); }},
      {"a dynamic user goes", [](auto& folder) { ::unlink((folder / "dynamic-uid/61185").c_str()); }},
      {"the dynamic users' folder is made anew",
       [](auto& folder) {
         ::unlink((folder / "dynamic-uid/61185").c_str());
         ::rmdir((folder / "dynamic-uid").c_str());
         ::mkdir((folder / "dynamic-uid").c_str(), 0755);
       }},
      {"a known service starts again",
       [](auto& folder) { ::unlink((folder / "services/io.systemd.DynamicUser").c_str()); }},
  };
  for (const auto& row : cases) {
    Fixture fixture;
    fixture.addService("io.systemd.DynamicUser");
    fixture.folder.writeFile("dynamic-uid/61185", "web\n");
    const auto cached = fixture.cached();
    EXPECT_EQ(cached.groupByName("admin"), 80u) << row.label;
    // No file changes here, so the next question must still give the old 80; this proves the
    // answer was kept before the row's change is made.
    fixture.database->adminGroup = 81;
    EXPECT_EQ(cached.groupByName("admin"), 80u) << row.label << ": kept";
    row.change(fixture.folder);
    EXPECT_EQ(cached.groupByName("admin"), 81u) << row.label;
    // One lookup for the first question and one after the change; the question between them was
    // answered from the cache.
    EXPECT_EQ(fixture.database->lookups, 2) << row.label;
  }
}

TEST(CachedUserDatabaseTest, RecordsOfSystemdThatAppearLaterEndTheKeeping) {
  Fixture fixture;
  const auto cached = fixture.cached();
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(fixture.database->lookups, 1);
  // Creating the folder changes lib, which is watched, and that makes the cache look at its
  // sources again.
  ASSERT_EQ(::mkdir((fixture.folder / "lib/userdb").c_str(), 0755), 0);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  // One lookup before the folder appeared and one for each of the two questions after it, since
  // nothing is kept any more.
  EXPECT_EQ(fixture.database->lookups, 3);
}

TEST(CachedUserDatabaseTest, AServiceOfAnotherThatStartsLaterEndsTheKeeping) {
  Fixture fixture;
  fixture.addService("io.systemd.DynamicUser");
  const auto cached = fixture.cached();
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(fixture.database->lookups, 1);
  // Its records follow no file we watch: a group of its own named admin may come and go.
  fixture.addService("io.systemd.Home");
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(fixture.database->lookups, 3);
}

// Whatever decides the keeping must be watched, or a change there would go unseen.
TEST(CachedUserDatabaseTest, TheSystemsSourcesWatchEverythingThatDecidesTheKeeping) {
  const auto sources = CachedUserDatabase::systemSources();
  // Compares whole strings, so a place counts as watched only when both lists spell it the same
  // way.
  const auto watched = [&](const std::filesystem::path& place) {
    return std::ranges::find(sources.watched, place.string()) != sources.watched.end();
  };
  EXPECT_TRUE(watched(sources.nameServiceSwitch));
  EXPECT_TRUE(watched(sources.services));
  // While the services folder does not exist, its creation shows only as a change of its parent.
  EXPECT_TRUE(watched(std::filesystem::path(sources.services).parent_path()));
  EXPECT_TRUE(watched("/run/systemd/dynamic-uid"));
  for (const auto& place : sources.foreignRecords) {
    EXPECT_TRUE(watched(std::filesystem::path(place).parent_path())) << place;
  }
}

TEST(CachedUserDatabaseTest, AnAnswerLookedUpWhileASourceChangedIsNotKept) {
  Fixture fixture;
  const auto cached = fixture.cached();
  int changes = 0;
  fixture.database->during = [&] {
    // Only the first lookup changes the file. Its answer is given but not kept, the second lookup
    // runs undisturbed and is kept, and the third question needs none, which makes 2 lookups.
    if (changes++ == 0) fixture.folder.writeFile("group", "admin:x:81:ann\n");
  };
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(cached.groupByName("admin"), 80u);
  EXPECT_EQ(fixture.database->lookups, 2);
}

TEST(CachedUserDatabaseTest, KeepsAnEntryTooLargeForItsBufferButNoFailureThatMayPass) {
  Fixture fixture;
  fixture.database->bufferNeeded = 4096;
  fixture.database->groupsFail = true;
  const auto cached = fixture.cached();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cached.userById(501, 1024), std::unexpected(PosixError(ERANGE)));
    // The same user asked with another buffer size is a separate question: the ERANGE kept for
    // 1024 must not answer for 4096.
    EXPECT_EQ(cached.userById(501, 4096).value()->name, "ann");
    EXPECT_EQ(cached.groupsOf("ann", 20), std::nullopt);
  }
  // The first round makes three lookups. In the second both user answers come from the cache, the
  // error included, and only the failed group list is asked again, which makes four.
  EXPECT_EQ(fixture.database->lookups, 4);
}

}  // namespace
}  // namespace vantle::platform
