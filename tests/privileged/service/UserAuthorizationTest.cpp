/*
 * Checks how UserAuthorization finds an account's home folder and decides whether it is an
 * administrator. Most tests use a fake database that can demand a larger buffer, fail a lookup or
 * lose a group, and that records the buffer sizes it was offered. The last test asks the same
 * questions of the system's real database, reading account files that a child process mounts over
 * its own view of /etc.
 */
#include "privileged/service/UserAuthorization.h"

#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/FakeUserDatabase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using testing::FakeUserDatabase;

TEST(UserAuthorizationTest, AHomeFolderIsFoundThroughBuffersThatGrowAsTheEntryNeeds) {
  const struct {
    const char* label;
    // The buffer size the fake insists on before it gives up the entry; 0 means the first buffer
    // will do.
    std::size_t needed;
    std::optional<std::string> home;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"small entry", 0, "/Users/ann", {1024}},
      {"needs 1025 bytes", 1025, "/Users/ann", {1024, 4096}},
      {"needs 5000 bytes", 5000, "/Users/ann", {1024, 4096, 16384}},
      {"needs all 65536", 65536, "/Users/ann", {1024, 4096, 16384, 65536}},
      {"needs more than 65536", 65537, std::nullopt, {1024, 4096, 16384, 65536}},
  };
  for (const auto& row : cases) {
    FakeUserDatabase users;
    users.add(501, "ann", "/Users/ann");
    // Buffers start at 1024 bytes and grow fourfold up to 65536. An entry of 5000 bytes fails at
    // 1024 and 4096 and fits in 16384; one of 65537 fails at all four sizes, and the lookup ends
    // without a home.
    users.accounts[501].bufferNeeded = row.needed;
    EXPECT_EQ(UserAuthorization::homeDirectory(users, 501), row.home) << row.label;
    EXPECT_EQ(users.bufferSizes, row.sizes) << row.label;
  }
}

TEST(UserAuthorizationTest, NoEntryNoHomeOrAFailedLookupGivesNoHome) {
  FakeUserDatabase users;
  users.add(501, "ann", std::nullopt);
  // The byte 0xff can't occur in UTF-8. The home is still returned, with U+FFFD in place of that
  // byte.
  users.add(502, "bob", std::string("/Users/b\xff"));
  EXPECT_EQ(UserAuthorization::homeDirectory(users, 501), std::nullopt);
  EXPECT_EQ(UserAuthorization::homeDirectory(users, 503), std::nullopt);
  EXPECT_EQ(UserAuthorization::homeDirectory(users, 502), "/Users/b\uFFFD");
  // Account 502 gave a home a line earlier, so the empty result below comes from the error alone.
  users.userError = EIO;
  EXPECT_EQ(UserAuthorization::homeDirectory(users, 502), std::nullopt);
  EXPECT_EQ(users.bufferSizes.back(), 1024u);  // any other error ends the lookup
}

TEST(UserAuthorizationTest, AnAdministratorIsAMemberOfAdminByPrimaryOrOtherGroup) {
  FakeUserDatabase users;
  users.add(501, "ann", "/Users/ann", 20, {80});
  users.add(502, "bob", "/Users/bob", 80);
  users.add(503, "cy", "/Users/cy", 20, {12});
  EXPECT_TRUE(UserAuthorization::isAdministrator(users, 501));
  EXPECT_TRUE(UserAuthorization::isAdministrator(users, 502));
  EXPECT_FALSE(UserAuthorization::isAdministrator(users, 503));
  EXPECT_FALSE(UserAuthorization::isAdministrator(users, 504));
  // Ann belongs to group 80 only through her list of other groups, so when that list can't be read
  // she must not count as an administrator.
  users.groupsFail = true;
  EXPECT_FALSE(UserAuthorization::isAdministrator(users, 501));
  users.groupsFail = false;
  // Bob's primary group is still 80, yet he no longer counts: the number has to come from looking
  // up the group named admin and is not taken for granted.
  users.groupIds.erase("admin");
  EXPECT_FALSE(UserAuthorization::isAdministrator(users, 502));
}

// The system's own database, read from account files of the test's own in a mount
// namespace of the child the death test starts, so the machine's files stay untouched.
TEST(UserAuthorizationSystemTest, ReadsTheSystemsAccountsAndGroups) {
  // In this style the child runs the test program afresh instead of carrying on from a fork, so
  // the lines above EXPECT_EXIT run in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TemporaryFolder folder;
  // At 3007 characters this home can't fit in the first buffer of 1024 bytes, so the real database
  // makes the lookup grow its buffer too.
  const std::string longHome = "/Users/" + std::string(3000, 'a');
  const std::string passwd = folder.writeFile(
      "passwd", "root:x:0:0:root:/root:/bin/sh\nann:x:501:20::/Users/ann:/bin/sh\nbob:x:502:20::" + longHome +
                    ":/bin/sh\ncy:x:503:80::/Users/cy:/bin/sh\n");
  const std::string group = folder.writeFile("group", "root:x:0:\nstaff:x:20:\nadmin:x:80:ann\n");
  // The order of the calls matters: the child first gets its own mount namespace, then makes every
  // mount private, and only then binds the two files. Without the private step the binds could
  // spread to the machine's own namespace. A failed step skips the rest and exits with 77, which
  // tells a missing privilege from a wrong answer, 1; the test passes only on 0.
  EXPECT_EXIT(
      {
        const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                              ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
                              ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
        if (!isolated) std::_Exit(77);
        const auto& users = *platform::systemUserDatabase();
        const bool right = UserAuthorization::homeDirectory(users, 501) == "/Users/ann" &&
                           UserAuthorization::homeDirectory(users, 502) == longHome &&
                           !UserAuthorization::homeDirectory(users, 504) &&
                           UserAuthorization::isAdministrator(users, 501) &&   // a member by the group's list
                           !UserAuthorization::isAdministrator(users, 502) &&  // staff only
                           UserAuthorization::isAdministrator(users, 503);     // admin as primary group
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantle
