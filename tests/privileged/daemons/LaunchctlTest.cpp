/*
 * Runs Launchctl against a shell script in a temporary folder, so the system's launchctl is not
 * touched. The fixture writes the script and returns a Launchctl that points at it; the script
 * saves its arguments to a file, which recorded() reads back once the run is over. The tests
 * compare the whole Outcome, the reply together with the log text, after success, failure, a time
 * limit, a cancellation and a program that cannot start.
 */
#include "privileged/daemons/Launchctl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "privileged/daemons/DaemonCommand.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using Outcome = Launchctl::Outcome;
using Arguments = std::vector<std::string>;

// A launchctl stand-in that records its arguments, one per NUL-terminated entry, then
// runs the given shell script.
class StandInLaunchctl : public ::testing::Test {
 protected:
  Launchctl tool(const std::string& script, std::chrono::milliseconds limit = 30s) {
    // The script opens the arguments file with >, which empties it, so recorded() sees the latest
    // run only. The doubled backslash leaves \0 for the shell's printf, which writes a NUL byte.
    folder_.writeFile("launchctl",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + folder_ / "arguments" + "'\n" +
                          script + "\n",
                      0755);
    return Launchctl{.executable = folder_ / "launchctl", .timeLimit = limit};
  }
  // An argument can hold spaces and newlines but no NUL, so splitting at NUL gives back the exact
  // list, empty entries included: the bytes a, NUL, NUL become "a" and "".
  Arguments recorded() {
    std::ifstream in(folder_ / "arguments", std::ios::binary);
    Arguments arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
  }

  testing::TemporaryFolder folder_;
};

TEST_F(StandInLaunchctl, RunsEachPlannedListExactlyAndRepliesNullOnSuccess) {
  const Launchctl launchctl = tool("exit 0");
  for (const DaemonCommand command : allDaemonCommands()) {
    // The callback answers any text with the same single path, so the plan depends only on the
    // command word and the fixed labels.
    const auto planned = launchctlArguments(word(command), "com.example.job", {"com.vendor.systemjob"},
                                            [](std::string_view) { return Arguments{"/x.plist"}; });
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(launchctl.run(*planned), (Outcome{std::nullopt, "exit status 0"})) << word(command);
    EXPECT_EQ(recorded(), *planned) << word(command);
  }
}

TEST_F(StandInLaunchctl, RepliesWhatAFailedLaunchctlWroteAsWritten) {
  const struct {
    const char* label;
    const char* script;
    // No value means success; an empty string is a failure that wrote nothing, as in the exit 113
    // row. The success row writes "loaded" and still expects no reply.
    std::optional<std::string> reply;
    const char* log;
  } cases[] = {
      {"one line on standard error", "printf 'Bootstrap failed: 5: Input/output error\\n' >&2; exit 5",
       "Bootstrap failed: 5: Input/output error\n", "exit status 5"},
      {"output then error, nothing between", "printf ' out '; printf ' err ' >&2; exit 1", " out  err ",
       "exit status 1"},
      {"nothing written", "exit 113", "", "exit status 113"},
      {"invalid UTF-8", "printf 'a\\377b'; exit 2", "a\uFFFDb", "exit status 2"},
      {"success with output", "echo loaded; exit 0", std::nullopt, "exit status 0"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(tool(row.script).run({"bootout", "system/com.example.job"}), (Outcome{row.reply, row.log})) << row.label;
  }
}

TEST_F(StandInLaunchctl, EndsAHangingLaunchctlAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  // exec turns the shell into the sleep, so the signal reaches the process that hangs. The 2500 ms
  // bound is the 500 ms limit plus 2 s, so a tool that obeys the first signal has ample room.
  const auto outcome = tool("exec sleep 30", 500ms).run({"kickstart", "system/com.example.job"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  const std::string text = "The command did not answer in time, so Vantle ended it.";
  EXPECT_EQ(outcome, (Outcome{text, text}));
}

TEST_F(StandInLaunchctl, RepliesStoppedWhenTheTaskIsCancelled) {
  std::optional<Outcome> outcome;
  {
    std::jthread task([&](std::stop_token stop) {
      // The limit is the default 30 s here, as long as the sleep, so an early end can only come
      // from the stop request. The outcome is read after the join and needs no lock.
      outcome = tool("exec sleep 30").run({"enable", "system/com.example.job"}, stop);
    });
    std::this_thread::sleep_for(200ms);
  }  // the jthread asks its task to stop, then joins it
  EXPECT_EQ(outcome, (Outcome{"Stopped before it finished.", "Stopped before it finished."}));
}

TEST_F(StandInLaunchctl, RepliesThePlatformsTextWhenLaunchctlCannotStart) {
  const auto outcome = Launchctl{.executable = folder_ / "missing"}.run({"enable", "system/com.example.job"});
  EXPECT_EQ(outcome, (Outcome{"No such file or directory", "No such file or directory"}));
  siginfo_t info{};
  // A child still running or unreaped would make this return 0, so -1 shows that the failed start
  // left no process behind.
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
}

}  // namespace
}  // namespace vantle
