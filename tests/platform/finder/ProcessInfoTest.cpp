/*
 * Checks that a kernel release text is read as three numbers and that versions compare in order of
 * major, minor and patch. The running system's version is compared with uname's own text, so the
 * test holds on whatever kernel it runs.
 */
#include "platform/finder/ProcessInfo.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

TEST(ProcessInfoTest, ReleaseTextsReadAsTheirLeadingNumbers) {
  struct Case {
    const char* release;
    OperatingSystemVersion version;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}},
      {"27.0", {27, 0, 0}},
      {"26.4.1", {26, 4, 1}},
      {"5.15.0.1-custom.7", {5, 15, 0}},
      {"6.18.44-fc-v2633", {6, 18, 44}},
      {"", {0, 0, 0}},
      {"x.1", {0, 0, 0}},
      {"7.x", {7, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessInfo::parseRelease(c.release), c.version) << c.release;
}

TEST(ProcessInfoTest, TheVersionIsTheRunningSystemsUnlessGiven) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(ProcessInfo().operatingSystemVersion(), ProcessInfo::parseRelease(names.release));

  const ProcessInfo given({27, 0, 0});
  EXPECT_TRUE(given.isOperatingSystemAtLeast({27, 0, 0}));
  EXPECT_TRUE(given.isOperatingSystemAtLeast({26, 9, 9}));
  // Equal versions pass and one patch more fails. Below, 26.12.0 stays under 27.0.0 because the
  // major number decides before the larger minor one.
  EXPECT_FALSE(given.isOperatingSystemAtLeast({27, 0, 1}));
  EXPECT_FALSE(ProcessInfo({26, 12, 0}).isOperatingSystemAtLeast({27, 0, 0}));
}

}  // namespace
}  // namespace vantle::platform
