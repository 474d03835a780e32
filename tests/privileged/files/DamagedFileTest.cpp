#include "privileged/files/DamagedFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using std::chrono::system_clock;

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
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
  std::optional<std::string> previous_;
};

// 2025-01-09 07:30:15 UTC
const system_clock::time_point kInstant = system_clock::from_time_t(1736407815);

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DamagedFileTest, StampFollowsTheCurrentTimeZone) {
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-09-073015");
  }
  {
    TimeZone tokyo("JST-9");
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-09-163015");
  }
  {
    TimeZone honolulu("HST10");  // the day before
    EXPECT_EQ(DamagedFile::stamp(kInstant), "2025-01-08-213015");
  }
}

TEST(DamagedFileTest, SetAsidesWithinOneSecondGetNumberedNames) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;

  folder.writeFile("moved.plist", "first");
  auto first = DamagedFile::setAside(folder / "moved.plist", kInstant);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, folder / "moved-damaged-2025-01-09-073015.plist");

  folder.writeFile("moved.plist", "second");
  auto second = DamagedFile::setAside(folder / "moved.plist", kInstant + std::chrono::milliseconds(400));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, folder / "moved-damaged-2025-01-09-073015-2.plist");

  folder.writeFile("moved.plist", "third");
  EXPECT_EQ(DamagedFile::setAside(folder / "moved.plist", kInstant), folder / "moved-damaged-2025-01-09-073015-3.plist");

  EXPECT_EQ(contentsOf(*first), "first");
  EXPECT_EQ(contentsOf(*second), "second");
  EXPECT_FALSE(std::filesystem::exists(folder / "moved.plist"));
}

TEST(DamagedFileTest, ADanglingLinkTakesItsNameAndIsNeverReplaced) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;
  folder.makeLink("moved-damaged-2025-01-09-073015.plist", folder / "nowhere");
  folder.writeFile("moved.plist", "data");

  auto moved = DamagedFile::setAside(folder / "moved.plist", kInstant);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, folder / "moved-damaged-2025-01-09-073015-2.plist");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "moved-damaged-2025-01-09-073015.plist"));
}

TEST(DamagedFileTest, FailureLeavesTheFileWhereItWas) {
  testing::TemporaryFolder folder;
  auto missing = DamagedFile::setAside(folder / "moved.plist", kInstant);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ENOENT);

  EXPECT_FALSE(DamagedFile::setAside(folder / "no-folder/moved.plist", kInstant).has_value());
}

TEST(DamagedFileTest, NameWithoutExtensionKeepsNone) {
  TimeZone utc("UTC0");
  testing::TemporaryFolder folder;
  folder.writeFile("ledger", "x");
  EXPECT_EQ(DamagedFile::setAside(folder / "ledger", kInstant), folder / "ledger-damaged-2025-01-09-073015");
}

}  // namespace
}  // namespace vantle
