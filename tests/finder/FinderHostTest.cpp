/*
 * Drives the menu host with a selection and typed input, then checks its exit status, its two
 * output streams and the links handed to a recording workspace. In the fixture tests run() makes
 * the calls, and watchedApplication() supplies a selection that yields a menu, when the temporary
 * folder allows it. The last test needs no fixture and checks how arguments become paths.
 */
#include "finder/FinderHost.h"

#include <gtest/gtest.h>

#include <sstream>

#include "link/OpenRequest.h"
#include "tests/finder/FinderFixture.h"

namespace vantle {
namespace {

using testing::RecordingWorkspace;

class FinderHostTest : public testing::FinderFixture {
 protected:
  // Runs the host with these arguments and this input.
  int run(const std::vector<std::string>& selection, const std::string& input,
          std::vector<std::string> languages = {}) {
    std::istringstream in(input);
    // Both streams belong to the fixture, so they are reset here and a check sees the latest run
    // alone; workspace_.calls is not reset and adds up over a test.
    output_.str("");
    errors_.str("");
    return FinderHost::run(selection, environment({26, 0, 0}, std::move(languages)), in, output_, errors_);
  }

  // An application on a watched volume, or a skip where the temporary folder is on none.
  std::string watchedApplication() {
    const std::string application = folder_.makeFolder("Apps/Some App.app");
    platform::FinderSyncController probe;
    // Not used by name, but needed: the probe is handed to the extension before it is asked what
    // it watches.
    FinderExtension extension({probe, workspace_, center_, platform::Bundle(bundlePath_), platform::ProcessInfo(), {}});
    if (!probe.watches(application)) return {};
    return application;
  }

  std::ostringstream output_;
  std::ostringstream errors_;
};

TEST_F(FinderHostTest, PrintsTheMenuAndOpensTheChosenItem) {
  const std::string application = watchedApplication();
  // The skip stands in the test because GTEST_SKIP returns from a void function, which the helper
  // is not.
  if (application.empty()) GTEST_SKIP() << "the temporary folder lies on no watched volume";

  EXPECT_EQ(run({application}, ""), 0);
  EXPECT_EQ(output_.str(), "1. Uninstall with Vantle\xE2\x80\xA6\n");
  EXPECT_TRUE(workspace_.calls.empty()) << "no choice, nothing opened";

  EXPECT_EQ(run({application}, "\n"), 0);
  EXPECT_TRUE(workspace_.calls.empty());

  EXPECT_EQ(run({application}, " 1 \n"), 0);
  const std::string link = OpenRequest::link(application)->string();
  // The whole list is compared, so the two earlier runs must have added nothing to it.
  EXPECT_EQ(workspace_.calls, (std::vector<RecordingWorkspace::Call>{{{link}, folder_ / "Vantle.app"}}));

  EXPECT_EQ(run({application}, "", {"de-DE"}), 0);
  EXPECT_EQ(output_.str(), "1. Mit Vantle deinstallieren\xE2\x80\xA6\n");
}

TEST_F(FinderHostTest, AChoiceThatNamesNoItemIsRefused) {
  const std::string application = watchedApplication();
  if (application.empty()) GTEST_SKIP() << "the temporary folder lies on no watched volume";
  // The menu has one item, so 2 is the first number past its end; the last input has 23 digits,
  // more than 64 bits hold.
  for (const std::string input : {"2\n", "0\n", "one\n", "1x\n", "-1\n", "99999999999999999999999\n"}) {
    EXPECT_EQ(run({application}, input), 1) << input;
    EXPECT_NE(errors_.str().find("No menu item"), std::string::npos) << input;
  }
  EXPECT_TRUE(workspace_.calls.empty());
}

TEST_F(FinderHostTest, NoMenuWhereFinderWouldNotAskOrTheExtensionGivesNone) {
  // A folder's background: nothing selected.
  EXPECT_EQ(run({}, "1\n"), 0);
  EXPECT_EQ(output_.str(), "");

  // A folder on a virtual volume is not watched: Finder does not ask at all.
  const testing::TemporaryFolder memory("/dev/shm");
  const std::string unwatched = memory.makeFolder("A.app");
  EXPECT_EQ(run({unwatched}, "1\n"), 0);
  EXPECT_EQ(output_.str(), "");
  EXPECT_NE(errors_.str().find("Not in a watched folder"), std::string::npos);

  const std::string application = watchedApplication();
  // No skip here, since the checks above count even where no application is watched.
  if (!application.empty()) {
    EXPECT_EQ(run({application, application + "/Contents"}, "1\n"), 0) << "two items";
    EXPECT_EQ(output_.str(), "");
  }
  EXPECT_TRUE(workspace_.calls.empty());
}

TEST(FinderHostPathTest, SelectedPathsAreMadeAbsoluteAndStandard) {
  struct Case {
    const char* argument;
    const char* path;
  };
  const Case cases[] = {
      {"/Applications/A.app", "/Applications/A.app"},
      {"A.app", "/Users/ann/A.app"},
      {"../bob/./B.app/", "/Users/bob/B.app"},
      {"//Applications//C.app", "/Applications/C.app"},
      {"/..", "/"},
  };
  // Relative arguments start from the given folder: "../bob/./B.app/" goes up from /Users/ann to
  // /Users, then to bob/B.app, and loses its last slash.
  for (const Case& c : cases) EXPECT_EQ(FinderHost::selectedPath(c.argument, "/Users/ann"), c.path) << c.argument;
}

}  // namespace
}  // namespace vantle
