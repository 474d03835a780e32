/*
 * Checks that a damaged file is renamed within its folder to its stem, "-damaged-", a local time
 * stamp and its extension, with a number added when that name is taken. Most tests go through the
 * local setAside, which opens the folder, calls DamagedFile and joins the new name to the folder's
 * path. Where a name is compared, a TimeZone object fixes the zone first, since the stamp depends
 * on it. The remaining tests cover links, FIFOs and folders, and failures injected through a
 * faulty file system.
 */
#include "privileged/files/DamagedFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/FaultyFileSystem.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using std::chrono::system_clock;

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  // TZ belongs to the whole process, and the C library takes it over at tzset, so both changing
  // and restoring end with that call.
  explicit TimeZone(const char* zone) {
    // Copied into a string at once, because the pointer from getenv may no longer hold the old
    // value after setenv.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set. The destructor then removes the variable, since a TZ set to an
  // empty string is not the same as none.
  std::optional<std::string> previous_;
};

// 2025-01-09 07:30:15 UTC
const system_clock::time_point kInstant = system_clock::from_time_t(1736407815);

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

// Sets the named entry of the folder aside; the new path, as the tests compare it.
platform::PosixResult<std::string> setAside(const testing::TemporaryFolder& folder, const std::string& name,
                                            system_clock::time_point when) {
  auto handle = DirectoryHandle::openPath(fs(), folder.path());
  if (!handle) return std::unexpected(handle.error());
  auto moved = DamagedFile::setAside(**handle, name, when);
  if (!moved) return std::unexpected(moved.error());
  return folder / *moved;
}


TEST(DamagedFileTest, StampFollowsTheCurrentTimeZone) {
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-09-073015");
  }
  {
    // In this notation the number counts hours west of Greenwich, so -9 lies nine hours ahead:
    // 07:30:15 becomes 16:30:15. Such zones need no time zone database.
    TimeZone tokyo("JST-9");
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-09-163015");
  }
  {
    // Ten hours behind, so 07:30:15 on the 9th becomes 21:30:15 on the 8th.
    TimeZone honolulu("HST10");  // the day before
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-08-213015");
  }
}

TEST(DamagedFileTest, SetAsidesWithinOneSecondGetNumberedNames) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;

  folder.writeFile("moved.plist", "first");
  auto first = setAside(folder, "moved.plist", kInstant);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, folder / "moved-damaged-2025-01-09-073015.plist");

  folder.writeFile("moved.plist", "second");
  // The stamp counts whole seconds, so 400 ms later gives the same name. The second file gets -2
  // before its extension; the first one carries no number.
  auto second = setAside(folder, "moved.plist", kInstant + std::chrono::milliseconds(400));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, folder / "moved-damaged-2025-01-09-073015-2.plist");

  folder.writeFile("moved.plist", "third");
  EXPECT_EQ(setAside(folder, "moved.plist", kInstant), folder / "moved-damaged-2025-01-09-073015-3.plist");

  // Read only after all three moves, so this also shows that a later one did not overwrite an
  // earlier one.
  EXPECT_EQ(testing::readAll(*first), "first");
  EXPECT_EQ(testing::readAll(*second), "second");
  EXPECT_FALSE(std::filesystem::exists(folder / "moved.plist"));
}

TEST(DamagedFileTest, ADanglingLinkTakesItsNameAndIsNeverReplaced) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;
  // The link leads nowhere, so a check that follows links would call this name free. The entry
  // itself takes the name, and the file must move on to -2.
  folder.makeLink("moved-damaged-2025-01-09-073015.plist", folder / "nowhere");
  folder.writeFile("moved.plist", "data");

  auto moved = setAside(folder, "moved.plist", kInstant);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, folder / "moved-damaged-2025-01-09-073015-2.plist");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "moved-damaged-2025-01-09-073015.plist"));
}

TEST(DamagedFileTest, FailureLeavesTheFileWhereItWas) {
  testing::TemporaryFolder folder;
  auto missing = setAside(folder, "moved.plist", kInstant);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ENOENT);

  auto handle = DirectoryHandle::openPath(fs(), folder.path()).value();
  // The name must be a single entry of the folder. EINVAL shows that the slash itself was refused;
  // looking up the absent folder would have given ENOENT.
  EXPECT_EQ(DamagedFile::setAside(*handle, "no-folder/moved.plist", kInstant).error().code(), EINVAL);
}

TEST(DamagedFileTest, NameWithoutExtensionKeepsNone) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;
  folder.writeFile("ledger", "x");
  // Without an extension the name ends at the stamp, with no dot after it.
  EXPECT_EQ(setAside(folder, "ledger", kInstant), folder / "ledger-damaged-2025-01-09-073015");
}

// What cannot be understood may be a link, a FIFO or a folder: the entry itself moves,
// and nothing it leads to is touched.
TEST(DamagedFileTest, AnEntryOfAnyKindIsSetAsideAsItselfWithoutFollowingIt) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;
  folder.writeFile("target", "kept");
  folder.makeLink("link.plist", folder / "target");
  ASSERT_EQ(::mkfifo((folder / "fifo.plist").c_str(), 0600), 0);
  // The folder is not empty, so the check on "inside" below shows that it moved with its contents.
  folder.makeFolder("folder.plist/inside");

  for (const char* name : {"link.plist", "fifo.plist", "folder.plist"}) {
    const std::string base = std::filesystem::path(name).stem();
    const auto moved = setAside(folder, name, kInstant);
    ASSERT_TRUE(moved.has_value()) << name;
    EXPECT_EQ(*moved, folder / (base + "-damaged-2025-01-09-073015.plist")) << name;
    // symlink_status looks at the entry itself, so even a dangling link left under the old name
    // would count as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / name))) << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link-damaged-2025-01-09-073015.plist"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo-damaged-2025-01-09-073015.plist"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder-damaged-2025-01-09-073015.plist/inside"));
  EXPECT_EQ(testing::readAll(folder / "target"), "kept");
}

// The new name must survive a crash as the ledger built on it will: the folder is flushed.
TEST(DamagedFileTest, TheRenameIsFlushedAndAFailedFlushIsReported) {
  // The zone is not fixed here, because no stamped name is compared.
  testing::TemporaryFolder folder;
  folder.writeFile("moved.plist", "x");
  auto faulty = std::make_shared<testing::FaultyFileSystem>();
  auto handle = DirectoryHandle::openPath(faulty, folder.path()).value();
  ASSERT_TRUE(DamagedFile::setAside(*handle, "moved.plist", kInstant).has_value());
  // One set-aside flushes its folder exactly once.
  EXPECT_EQ(faulty->calls(testing::FaultyFileSystem::Call::flushFolder), 1);

  folder.writeFile("moved.plist", "y");
  faulty->fail(testing::FaultyFileSystem::Call::flushFolder);
  EXPECT_FALSE(DamagedFile::setAside(*handle, "moved.plist", kInstant).has_value());

  // Clears the flush fault, so that the next error can come only from the rename.
  faulty->healAll();
  folder.writeFile("moved.plist", "z");
  faulty->fail(testing::FaultyFileSystem::Call::renameExclusive, EROFS);
  // The error of the rename comes back unchanged, and the file keeps its name and contents.
  EXPECT_EQ(DamagedFile::setAside(*handle, "moved.plist", kInstant).error().code(), EROFS);
  EXPECT_EQ(testing::readAll(folder / "moved.plist"), "z");
}

}  // namespace
}  // namespace vantle
