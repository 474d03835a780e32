/*
 * Starts small shell scripts through the workspace and reads back what they recorded about their
 * own start: arguments, standard input and one inherited descriptor. The scripts run detached, so
 * the tests poll for the record file instead of waiting for a child. Other tests check that no
 * child is left to collect, that an ignored SIGCHLD does no harm, and that failed starts give an
 * error and leave no record.
 */
#include "platform/finder/SystemWorkspace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

// A program that writes down how it was started: each argument in brackets, what
// its standard input is, and whether descriptor 100 reached it.
std::string recorder(const testing::TemporaryFolder& folder, const std::string& relative) {
  // The script's output goes to a .part file that is renamed once complete. The rename is atomic
  // within a folder, so awaitRecord can't open a half-written record.
  const std::string record = folder / "record";
  return folder.writeFile(relative,
                          "#!/bin/sh\n"
                          "{\n"
                          "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                          "  printf 'stdin %s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                          "  if [ -e /proc/$$/fd/100 ]; then echo 'fd 100 leaked'; else echo 'fd 100 closed'; fi\n"
                          "} > '" + record + ".part'\n"
                          "mv '" + record + ".part' '" + record + "'\n",
                          0755);
}

// The record, once the detached program has written it.
std::optional<std::string> awaitRecord(const testing::TemporaryFolder& folder) {
  // The limit is generous because a slow machine should not fail the test; normally the loop ends
  // within a few of its 10 ms sleeps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(folder / "record");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Descriptor 100 left open across exec, as a careless caller might leave one.
class InheritableDescriptor {
 public:
  // A descriptor made by dup2 does not have close-on-exec set, so a started program inherits it
  // unless the launcher closes it.
  InheritableDescriptor() { ::dup2(STDERR_FILENO, 100); }
  ~InheritableDescriptor() { ::close(100); }
};

TEST(SystemWorkspaceTest, TheSchemeHandlerGetsTheLinkAsOneArgumentAndNothingElse) {
  const testing::TemporaryFolder folder;
  SystemWorkspace workspace(recorder(folder, "opener"));
  const InheritableDescriptor descriptor;
  ASSERT_TRUE(workspace.openURL("vantle://open?path=/A%20B.app;$(touch x)'`"));
  // The link holds a semicolon, a command substitution, a quote and a backtick, which a shell
  // would act on. It must arrive unchanged between one pair of brackets, with nothing before or
  // after it.
  EXPECT_EQ(awaitRecord(folder), "[vantle://open?path=/A%20B.app;$(touch x)'`]\nstdin /dev/null\nfd 100 closed\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "x")) << "no shell saw the link";
}

TEST(SystemWorkspaceTest, AnApplicationIsStartedAsItsBundleExecutableWithTheLinks) {
  const testing::TemporaryFolder folder;
  folder.makeFolder("Some App.app/Contents/MacOS");
  recorder(folder, "Some App.app/Contents/MacOS/Some App");
  // No program exists at this opener path, so the record can come only from the executable inside
  // the bundle.
  SystemWorkspace workspace(folder / "no-opener");
  const std::vector<std::string> links{"vantle://open?path=/A.app", "vantle://open?path=/B.app"};
  ASSERT_TRUE(workspace.openURLs(links, folder / "Some App.app"));
  EXPECT_EQ(awaitRecord(folder),
            "[vantle://open?path=/A.app]\n[vantle://open?path=/B.app]\nstdin /dev/null\nfd 100 closed\n");
}

TEST(SystemWorkspaceTest, NoZombieIsLeftBehind) {
  const testing::TemporaryFolder folder;
  ASSERT_TRUE(SystemWorkspace::launchDetached({recorder(folder, "program")}));
  // Waiting for the record first proves that the program really ran before the process looks for
  // children.
  ASSERT_TRUE(awaitRecord(folder));
  // The program was handed on: this process has no child to wait for, ended or not.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // With a child still running, waitpid would return 0 under WNOHANG; an ended one would give its
  // process id. ECHILD means there is neither.
  EXPECT_EQ(errno, ECHILD);
}

TEST(SystemWorkspaceTest, StartsProgramsWhenSIGCHLDWasInheritedIgnored) {
  // In a new process of this test program, so that the other tests keep their dispositions.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With SIGCHLD ignored the kernel reaps children itself, and a launcher that waits for its own
  // child then gets ECHILD. The exit code tells the failures apart: the launch error's code, or
  // 100 when no record appeared.
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        int code = 0;
        {  // the folder goes before the exit, which runs no destructor
          const testing::TemporaryFolder folder;
          const auto launched = SystemWorkspace::launchDetached({recorder(folder, "program")});
          code = !launched ? launched.error().code() : awaitRecord(folder) ? 0 : 100;
        }
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemWorkspaceTest, WhatCannotBeStartedIsReportedAndNothingRuns) {
  const testing::TemporaryFolder folder;
  // The working opener is itself a recorder, so a refused link that was started after all would
  // leave a record for the last check to find.
  const std::string opener = recorder(folder, "opener");
  EXPECT_EQ(SystemWorkspace::launchDetached({folder / "missing"}).error(), PosixError(ENOENT));
  EXPECT_EQ(SystemWorkspace::launchDetached({"relative/program"}).error(), PosixError(EINVAL));
  EXPECT_EQ(SystemWorkspace::launchDetached({}).error(), PosixError(EINVAL));
  // Root is refused here too, because Linux wants at least one execute bit on a file before it
  // runs it.
  EXPECT_EQ(SystemWorkspace::launchDetached({folder.writeFile("plain", "data", 0644)}).error(), PosixError(EACCES));

  SystemWorkspace workspace(opener);
  EXPECT_FALSE(workspace.openURL("--help")) << "a link must not read as an option";
  EXPECT_FALSE(workspace.openURL(""));
  const std::vector<std::string> links{"vantle://open?path=/A.app"};
  EXPECT_FALSE(workspace.openURLs(links, folder / "Missing.app"));
  EXPECT_FALSE(workspace.openURLs(links, "Relative.app"));
  EXPECT_FALSE(workspace.openURLs({}, folder / "Missing.app"));
  // A program started by mistake would run detached, so it gets a moment to write its record
  // before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(folder / "record"));
}

TEST(SystemWorkspaceTest, ExecutablesFollowTheBundleLayout) {
  EXPECT_EQ(SystemWorkspace::executableOfApplication("/Applications/Vantle.app"),
            "/Applications/Vantle.app/Contents/MacOS/Vantle");
  EXPECT_EQ(SystemWorkspace::executableOfApplication("/Applications/Some App.app/"),
            "/Applications/Some App.app/Contents/MacOS/Some App");
  // Only the final .app is taken off: the dot inside v1.2 belongs to the name. The row above shows
  // that a slash at the end does not leave the name empty.
  EXPECT_EQ(SystemWorkspace::executableOfApplication("/Apps/v1.2.app"), "/Apps/v1.2.app/Contents/MacOS/v1.2");
}

}  // namespace
}  // namespace vantle::platform
