/*
 * Runs real programs, mostly small shell scripts, through run() and checks that it brings back
 * either an Output with status and streams or the right Failure. Tests on the SubprocessRun
 * fixture also end with a check that this process has no child left. The timing tests measure
 * elapsed time against the sequence a stopped run follows: a first signal, a harder one after 2 s,
 * giving up 2 s later, and up to half a second for output that is still held open. Helpers further
 * down compare open descriptors before and after, and a wrapped process plays a tool that does not
 * die.
 */
#include "privileged/daemons/Subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/EndedProcess.h"

namespace vantle::Subprocess {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The size is passed along, so zero bytes in the output do not cut the string short.
std::string text(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The script is one argument after -c, and $$ inside it is the pid of the tool that run() started.
Request shell(const std::string& script) {
  return Request{.executable = "/bin/sh", .arguments = {"-c", script}};
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// No child of this test program is left, running or unreaped.
void expectNoChildren() {
  siginfo_t info{};
  errno = 0;
  // WNOHANG makes waitid return 0 at once while a child is still running, and WNOWAIT leaves an
  // ended one unreaped, so the check itself takes no status away from a waiter.
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  // errno was cleared first, so ECHILD comes from this call: it means there is no child at all,
  // not that the call was made wrongly.
  EXPECT_EQ(errno, ECHILD);
}

// The check runs after every test of this fixture, so a process left behind fails the test that
// started it instead of disturbing a later one.
class SubprocessRun : public ::testing::Test {
 protected:
  void TearDown() override { expectNoChildren(); }
};

TEST(SubprocessFailure, MessagesAreTheUsersSentences) {
  // The platform's text passes through unchanged, while the other two kinds carry no data and have
  // a fixed sentence.
  EXPECT_EQ(message(Failure(CouldNotStart{"No such file or directory"})), "No such file or directory");
  EXPECT_EQ(message(Failure(TimedOut{})), "The command did not answer in time, so Vantle ended it.");
  EXPECT_EQ(message(Failure(Canceled{})), "Stopped before it finished.");
}

TEST_F(SubprocessRun, BringsBackTheStatusAndBothStreams) {
  const auto result = run(shell("printf x; printf y >&2; exit 3"));
  // A non-zero exit is still a result: a Failure means the run itself did not complete.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 3);
  EXPECT_EQ(text(result->standardOutput), "x");
  EXPECT_EQ(text(result->standardError), "y");
}

TEST_F(SubprocessRun, BringsBackTheRealStatusWhenSIGCHLDWasInheritedIgnored) {
  // In a new process of this test program, so that the other tests keep their dispositions.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // While SIGCHLD is ignored, the kernel reaps children by itself and an ordinary wait finds no
  // status. The new process passes the tool's status on as its own, so 3 proves it was received;
  // 100 would mean that the run failed.
  EXPECT_EXIT(
      {
        ::signal(SIGCHLD, SIG_IGN);
        const auto result = run(shell("exit 3"));
        std::_Exit(result ? result->status : 100);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(SubprocessRun, MergingPutsBothStreamsIntoTheOutput) {
  Request request = shell("printf x; printf y >&2; exit 3");
  request.mergeStandardError = true;
  const auto result = run(request);
  ASSERT_TRUE(result.has_value());
  // One shell writes x and then y into the same pipe, so their order is fixed and can be compared.
  // The error stream stays empty.
  EXPECT_EQ(*result, (Output{3, {std::byte{'x'}, std::byte{'y'}}, {}}));
}

TEST_F(SubprocessRun, ReportsTheSignalThatEndedTheTool) {
  const auto result = run(shell("kill -KILL $$"));
  ASSERT_TRUE(result.has_value());
  // The status is the bare signal number, 9 for SIGKILL, not the 137 (128 + 9) that a shell would
  // report.
  EXPECT_EQ(result->status, SIGKILL);
}

TEST_F(SubprocessRun, DrainsBothPipesWhileTheToolWrites) {
  // Far more than a pipe holds on each stream: a reader that waited for the end would
  // leave the tool blocked forever.
  Request request = shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; printf end");
  request.timeLimit = 60s;
  // Atomic, so that the sum stays right even if chunks of the two streams are reported from
  // different threads.
  std::atomic<std::size_t> seen = 0;
  request.onOutput = [&](std::span<const std::byte> chunk) {
    // A chunk is at most one read buffer, so a callback can rely on that bound however much the
    // tool writes.
    EXPECT_LE(chunk.size(), readBufferSize);
    seen += chunk.size();
  };
  const auto result = run(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(result->standardOutput.size(), 3000003U);
  EXPECT_TRUE(text(result->standardOutput).ends_with("end"));
  EXPECT_EQ(result->standardError.size(), 2000000U);
  // The callback sees both streams: 3000000 zeros and the 3 bytes of "end" on one, 2000000 on the
  // other, 5000003 together.
  EXPECT_EQ(seen, 5000003U);
}

TEST_F(SubprocessRun, KeepsAtMostTheLimitOfEachStreamAndSaysWhenItCut) {
  const std::string limit = std::to_string(outputLimit);
  // The scripts below spell this number out, once as 20000000 and once as the 5 bytes of "start"
  // plus 19999995 zeros. Change them together.
  const std::size_t far = 20000000;  // what took hundreds of megabytes when all was kept
  // What one stream should look like afterwards: the bytes kept, and whether more had been
  // written. Exactly the limit is not a cut; one byte more is.
  struct Stream {
    std::size_t size = 0;
    bool cut = false;
  };
  const struct {
    const char* label;
    std::string script;
    bool merge = false;
    std::size_t written;  // both streams together, all of which the callback sees
    Stream output;
    Stream error;
  } cases[] = {
      {.label = "output at the limit",
       .script = "head -c " + limit + " /dev/zero",
       .written = outputLimit,
       .output = {outputLimit, false},
       .error = {}},
      {.label = "output one byte over",
       .script = "head -c " + std::to_string(outputLimit + 1) + " /dev/zero",
       .written = outputLimit + 1,
       .output = {outputLimit, true},
       .error = {}},
      {.label = "output far beyond, error at the limit",
       .script = "printf start; head -c 19999995 /dev/zero; head -c " + limit + " /dev/zero >&2",
       .written = far + outputLimit,
       .output = {outputLimit, true},
       .error = {outputLimit, false}},
      {.label = "error far beyond",
       .script = "head -c 20000000 /dev/zero >&2; printf start",
       .written = far + 5,
       .output = {5, false},
       .error = {outputLimit, true}},
      {.label = "merged: the one stream is cut",
       .script = "printf start; head -c " + limit + " /dev/zero >&2",
       .merge = true,
       .written = outputLimit + 5,
       .output = {outputLimit, true},
       .error = {}},  // merged into the output
  };
  for (const auto& row : cases) {
    Request request = shell(row.script);
    request.mergeStandardError = row.merge;
    // Generous, so that a slow machine moving 20 MB does not turn a row into a time-out.
    request.timeLimit = 60s;
    std::atomic<std::size_t> seen = 0;
    request.onOutput = [&](std::span<const std::byte> chunk) { seen += chunk.size(); };
    const auto result = run(request);
    ASSERT_TRUE(result.has_value()) << row.label;
    EXPECT_EQ(result->status, 0) << row.label;
    // The limit applies to what is stored, not to what is read: one byte over the limit gives
    // outputLimit + 1 bytes here but a stored size of outputLimit. If reading stopped at the
    // limit, the tool would block on a full pipe.
    EXPECT_EQ(seen, row.written) << row.label;
    EXPECT_EQ(result->standardOutput.size(), row.output.size) << row.label;
    EXPECT_EQ(result->standardOutputTruncated, row.output.cut) << row.label;
    EXPECT_EQ(result->standardError.size(), row.error.size) << row.label;
    EXPECT_EQ(result->standardErrorTruncated, row.error.cut) << row.label;
    // The first bytes are the ones kept, and no more room than the limit is taken.
    EXPECT_EQ(text(result->standardOutput).starts_with("start"), row.script.find("printf start") != std::string::npos)
        << row.label;
    // The size alone would not show this, because a vector that grows by doubling can reserve far
    // more than it holds.
    EXPECT_LE(result->standardOutput.capacity(), outputLimit) << row.label;
    EXPECT_LE(result->standardError.capacity(), outputLimit) << row.label;
  }
}

TEST_F(SubprocessRun, PassesArgumentsAndEnvironmentAsGiven) {
  // env prints the environment it received, so a single line of output shows that the given
  // variables replace the inherited ones instead of being added to them.
  Request request{.executable = "/usr/bin/env", .arguments = {}, .environment = {{{"ONLY", "this one"}}}};
  auto result = run(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(result->standardOutput), "ONLY=this one\n");

  // printf repeats its format for each argument, so the brackets show where one ends and the empty
  // one appears as []. No shell stands between, so $HOME and the backticks stay plain text.
  request = Request{.executable = "/usr/bin/printf", .arguments = {"[%s]", "a b", "$HOME", "", "`x`;y"}};
  result = run(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(result->standardOutput), "[a b][$HOME][][`x`;y]");
}

TEST_F(SubprocessRun, NoDescriptorOfTheHelperReachesTheTool) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  // A number below 3 would be a standard stream, which the tool has in any case, and the test
  // would show nothing.
  ASSERT_GE(leaky, 3);
  for (const bool merge : {false, true}) {
    // $$ stays the shell's pid inside ls, so the listing shows the shell's descriptors and not the
    // one ls opens to read the folder.
    Request request = shell("ls /proc/$$/fd; for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done");
    request.mergeStandardError = merge;
    const auto result = run(request);
    ASSERT_TRUE(result.has_value());
    const std::string listing = text(result->standardOutput);
    // First come the numbers, then what 0, 1 and 2 refer to. A leaked descriptor would add a line
    // after the 2 and break this prefix.
    ASSERT_TRUE(listing.starts_with("0\n1\n2\n/dev/null\npipe:[")) << listing;
    // One pipe for both streams when merging, two apart otherwise.
    const auto out = listing.find("pipe:[");
    const auto err = listing.rfind("pipe:[");
    // The first match belongs to descriptor 1 and the last to descriptor 2. The number in the
    // brackets identifies the pipe, so equal texts mean one shared pipe.
    const bool samePipe = listing.substr(out, listing.find('\n', out) - out) ==
                          listing.substr(err, listing.find('\n', err) - err);
    EXPECT_EQ(samePipe, merge) << listing;
  }
  ::close(leaky);
}

TEST_F(SubprocessRun, ReportsAToolThatCannotStartWithThePlatformsText) {
  // Two different reasons to fail at the start: no such entry, and an entry that exists but cannot
  // be executed because it is a folder.
  const struct {
    const char* label;
    const char* path;
    const char* text;
  } cases[] = {
      {"missing", "/nonexistent/vantle-tool", "No such file or directory"},
      {"a folder", "/tmp", "Permission denied"},
  };
  for (const auto& row : cases) {
    const auto result = run(Request{.executable = row.path});
    ASSERT_FALSE(result.has_value()) << row.label;
    EXPECT_EQ(result.error(), Failure(CouldNotStart{row.text})) << row.label;
  }
}

TEST_F(SubprocessRun, AToolThatOutlivesItsLimitTimesOutEvenWhenItThenExitsCleanly) {
  // The tool ends with status 0 as soon as it is asked to stop.
  Request request = shell("trap 'kill $!; exit 0' TERM; sleep 30 >/dev/null 2>&1 & wait");
  // The shell waits on a background sleep because a trap runs only once a foreground command has
  // ended, whereas wait returns at once for a signal.
  request.timeLimit = 1s;
  const auto start = Clock::now();
  const auto result = run(request);
  const double elapsed = secondsSince(start);
  ASSERT_FALSE(result.has_value());
  // The status 0 arrives after the limit has passed and does not turn the time-out back into a
  // success.
  EXPECT_EQ(result.error(), Failure(TimedOut{}));
  // The bounds enclose the 1 s limit: a little below it for timer slack, and short of the 3 s at
  // which a second signal would be due.
  EXPECT_GE(elapsed, 0.95);
  EXPECT_LT(elapsed, 2.5);  // no escalation step was needed
}

TEST_F(SubprocessRun, AToolThatIgnoresThePoliteSignalIsSignalledHarderTwoSecondsLater) {
  const struct {
    const char* label;
    const char* script;
    bool interruptFirst;
    // Seconds from the start. With a limit of 0.5 s, a tool that obeys the first signal ends near
    // 0.5 (window 0.4 to 2.2), and one that needs the second near 2.5 (window 2.4 to 4.2). The
    // windows do not overlap, so they tell which signal worked.
    double earliest;
    double latest;
  } cases[] = {
      {"ignores SIGTERM: SIGKILL at the next step", "trap '' TERM; exec sleep 30", false, 2.4, 4.2},
      {"interrupting first reaches a tool that only ignores SIGTERM", "trap '' TERM; exec sleep 30", true, 0.4, 2.2},
      {"ignores SIGINT: SIGTERM at the next step", "trap '' INT; exec sleep 30", true, 2.4, 4.2},
  };
  for (const auto& row : cases) {
    // A signal ignored with trap '' stays ignored across exec, so the sleep ignores it too. A trap
    // with a command would be reset to the default.
    Request request = shell(row.script);
    request.timeLimit = 500ms;
    request.interruptFirst = row.interruptFirst;
    const auto start = Clock::now();
    const auto result = run(request);
    const double elapsed = secondsSince(start);
    ASSERT_FALSE(result.has_value()) << row.label;
    EXPECT_EQ(result.error(), Failure(TimedOut{})) << row.label;
    EXPECT_GE(elapsed, row.earliest) << row.label;
    EXPECT_LT(elapsed, row.latest) << row.label;
  }
}

// Forwards everything to the real process but drops SIGKILL, as a tool stuck in an
// uninterruptible wait would.
class Unkillable final : public platform::Process {
 public:
  explicit Unkillable(std::shared_ptr<platform::Process> real) : real_(std::move(real)) {}
  bool isRunning() const override { return real_->isRunning(); }
  int terminationStatus() const override { return real_->terminationStatus(); }
  // Passed on even for SIGKILL, unlike stopGroup, so that the test can end the real process
  // afterwards.
  platform::PosixResult<void> signal(int number) override { return real_->signal(number); }
  // Each request is recorded before the filter, and a dropped SIGKILL is reported as sent, so the
  // caller has to notice by itself that the process lives on.
  platform::PosixResult<void> stopGroup(int number) override {
    signals_.push_back(number);
    if (number == SIGKILL) return {};
    return real_->stopGroup(number);
  }
  void clearTerminationHandler() override { real_->clearTerminationHandler(); }
  pid_t identifier() const override { return real_->identifier(); }

  std::vector<int> signals_;
  std::shared_ptr<platform::Process> real_;
};

TEST_F(SubprocessRun, GivesUpOnAToolThatOutlivesEverySignal) {
  std::shared_ptr<Unkillable> stuck;
  // Starts the real tool and returns the wrapper in its place. The end handler goes to the real
  // process, so it reports the true end; stuck keeps the wrapper reachable after run() has
  // returned.
  const Launcher launch = [&](const platform::LaunchRequest& request, platform::Process::TerminationHandler onEnd)
      -> platform::PosixResult<std::shared_ptr<platform::Process>> {
    auto real = platform::launchProcess(request, std::move(onEnd));
    if (!real) return std::unexpected(real.error());
    stuck = std::make_shared<Unkillable>(*real);
    return stuck;
  };
  Request request = shell("printf started; trap '' TERM; exec sleep 30");
  request.timeLimit = 300ms;
  const auto start = Clock::now();
  const auto result = run(request, {}, launch);
  const double elapsed = secondsSince(start);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Failure(TimedOut{}));
  // Limit, then SIGTERM, SIGKILL 2 s later, giving up 2 s after that, plus at most the
  // half second the output readers wait.
  EXPECT_GE(elapsed, 4.2);
  // The steps add up to 0.3 + 2 + 2 = 4.3 s, or 4.8 s with the readers' wait. The rest of the
  // window is slack for a busy machine.
  EXPECT_LT(elapsed, 6.5);
  ASSERT_NE(stuck, nullptr);
  // One entry for each step: a step sends its signal once, and giving up sends no further one.
  EXPECT_EQ(stuck->signals_, (std::vector<int>{SIGTERM, SIGKILL}));
  EXPECT_TRUE(stuck->isRunning());

  // Once it can end, its waiter reaps it.
  ASSERT_TRUE(stuck->real_->signal(SIGKILL).has_value());
  // Reaping happens on another thread, so this polls for up to 500 × 10 ms = 5 s. It must succeed
  // before TearDown, which would otherwise still find the child.
  for (int i = 0; i < 500 && stuck->isRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stuck->isRunning());
}

TEST_F(SubprocessRun, CancellingTheWaitingTaskStopsTheTool) {
  std::stop_source source;
  // Declared after the source it uses, so it is joined before the source is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  const auto start = Clock::now();
  const auto result = run(shell("exec sleep 30"), source.get_token());
  const double elapsed = secondsSince(start);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Failure(Canceled{}));
  // The stop comes at 0.3 s and a second signal would be due at 2.3 s, so the first one must have
  // been enough.
  EXPECT_LT(elapsed, 2.0);
}

TEST_F(SubprocessRun, ACancelledTaskStartsNothing) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char folder[] = "/tmp/vantle-subprocess-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // touch would create this file, so its absence shows that the program did not run, which the
  // Canceled result alone would not prove.
  const std::string marker = std::string(folder) + "/ran";
  std::stop_source source;
  source.request_stop();
  const auto result = run(Request{.executable = "/usr/bin/touch", .arguments = {marker}}, source.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Failure(Canceled{}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(folder);
}

TEST_F(SubprocessRun, ACancellationAfterATimeoutKeepsTheTimeout) {
  Request request = shell("trap '' TERM; exec sleep 30");
  request.timeLimit = 300ms;
  std::stop_source source;
  std::jthread canceller([&] {
    // The limit passes at 0.3 s with a SIGTERM that the tool ignores, and SIGKILL is due at 2.3 s.
    // At 0.8 s the run is therefore still stopping, and the reason recorded first has to stand.
    std::this_thread::sleep_for(800ms);
    source.request_stop();
  });
  const auto result = run(request, source.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Failure(TimedOut{}));
}

TEST_F(SubprocessRun, ATimeLimitAfterTheToolEndedChangesNothing) {
  Request request = shell("printf done");
  // Long enough for the printf, and short enough that the pause below lasts beyond the moment the
  // limit would have struck.
  request.timeLimit = 200ms;
  const auto result = run(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(result->standardOutput), "done");
  std::this_thread::sleep_for(300ms);  // nothing scheduled may still act on the finished run
}

TEST_F(SubprocessRun, OutputThatAGrandchildKeepsOpenIsWaitedForHalfASecond) {
  // The background sleep inherits both pipes and outlives the tool by far.
  std::mutex mutex;
  std::string seen;
  // The shell prints the pid of its background sleep first, so the test can find that process
  // again.
  Request request = shell("sleep 30 & echo $!; printf partial; printf warning >&2");
  request.onOutput = [&](std::span<const std::byte> chunk) {
    const std::lock_guard lock(mutex);
    seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  };
  const auto start = Clock::now();
  const auto result = run(request);
  const double elapsed = secondsSince(start);
  ASSERT_TRUE(result.has_value());
  const std::string output = text(result->standardOutput);
  // stoi stops at the first character that is no digit, so "1234\npartial" gives 1234. The sleep
  // is not a child of this process, so TearDown would not notice it; it has to be killed here.
  const pid_t grandchild = std::stoi(output);
  ::kill(grandchild, SIGKILL);
  EXPECT_EQ(result->status, 0);
  EXPECT_TRUE(output.ends_with("\npartial")) << output;
  EXPECT_EQ(text(result->standardError), "warning");
  EXPECT_GE(elapsed, 0.45);
  EXPECT_LT(elapsed, 1.5);  // both pipes share the one half-second wait
  const std::lock_guard lock(mutex);
  // The 7 is the length of "warning": the callback saw both streams, while output holds only the
  // first.
  EXPECT_EQ(seen.size(), output.size() + 7);
}

TEST_F(SubprocessRun, AStoppedRunLeavesNothingItStartedRunning) {
  // The grandchild writes its own pid, then becomes a sleep that holds the pipes open.
  const std::string script = "sh -c 'echo $$; exec sleep 30' & wait";
  const struct {
    const char* label;
    bool interruptFirst;
    bool cancel;
    Failure failure;
  } cases[] = {
      {"timed out", false, false, TimedOut{}},
      // A shell's background job ignores SIGINT, so only the kill at the tool's end reaches it.
      {"timed out, interrupting first", true, false, TimedOut{}},
      {"cancelled", false, true, Canceled{}},
  };
  for (const auto& row : cases) {
    std::mutex mutex;
    std::string seen;
    std::stop_source source;
    Request request = shell(script);
    request.interruptFirst = row.interruptFirst;
    // The cancelled row gets a limit it cannot reach, so the stop request is what ends it; the
    // other rows have no stop request and must run into theirs.
    request.timeLimit = row.cancel ? 30s : 500ms;
    request.onOutput = [&](std::span<const std::byte> chunk) {
      const std::lock_guard lock(mutex);
      seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      // The newline shows that the whole pid has arrived, so the stop comes only once the
      // grandchild exists. Stopping earlier could end the tool before there was anything to leave
      // behind.
      if (row.cancel && seen.ends_with('\n')) source.request_stop();
    };
    const auto result = run(request, source.get_token());
    ASSERT_FALSE(result.has_value()) << row.label;
    EXPECT_EQ(result.error(), row.failure) << row.label;
    const std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.ends_with('\n')) << row.label << ": the grandchild never started";
    const pid_t grandchild = std::stoi(seen);
    EXPECT_TRUE(testing::endsWithin(grandchild, 5s)) << row.label;
    // Reached with a living process only when the expectation above failed; it keeps the sleep
    // from outlasting the test.
    if (!testing::hasEnded(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

// Each open descriptor with what it refers to (a pidfd's process included), so that a
// descriptor an earlier test's waiter closes meanwhile is not mistaken for the leak of a
// new one under its number.
std::set<std::pair<std::string, std::string>> openDescriptors() {
  std::set<std::pair<std::string, std::string>> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string number = entry.path().filename();
    // A descriptor can close between the listing and this read. With an error code the link then
    // reads as empty instead of throwing.
    std::error_code gone;
    std::string refersTo = std::filesystem::read_symlink(entry.path(), gone).string();
    std::ifstream info("/proc/self/fdinfo/" + number);
    // Every pidfd has the same link text, so the Pid line of its fdinfo is what tells two of them
    // apart.
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("Pid:")) refersTo += " " + line;
    }
    open.emplace(number, std::move(refersTo));
  }
  return open;
}

// std::includes needs sorted ranges, which a set provides. Called with before as outer and after
// as inner, it allows descriptors to disappear but not to appear.
bool includes(const std::set<std::pair<std::string, std::string>>& outer,
              const std::set<std::pair<std::string, std::string>>& inner) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

TEST_F(SubprocessRun, LeavesNoDescriptorBehind) {
  const auto before = openDescriptors();
  (void)run(shell("printf x; printf y >&2"));
  // The runs take different ways out, each with descriptors to close: two pipes, one merged pipe,
  // a start that fails and a tool that is stopped.
  Request merged = shell("printf x");
  merged.mergeStandardError = true;
  (void)run(merged);
  (void)run(Request{.executable = "/nonexistent/vantle-tool"});
  Request limited = shell("exec sleep 30");
  limited.timeLimit = 100ms;
  (void)run(limited);
  // The waiter thread lets go of its pidfd just after the run has seen the end.
  auto after = openDescriptors();
  for (int i = 0; i < 100 && !includes(before, after); ++i) {
    std::this_thread::sleep_for(10ms);
    after = openDescriptors();
  }
  EXPECT_TRUE(includes(before, after));
}

TEST_F(SubprocessRun, ConcurrentRunsKeepTheirOutputApart) {
  std::atomic<int> mismatches = 0;
  {
    // The inner scope joins all four threads before the count is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([t, &mismatches] {
        for (int i = 0; i < 10; ++i) {
          // The text differs for each of the 40 runs, such as "2-7", so output that reached the
          // wrong run cannot pass unnoticed.
          const std::string expected = std::to_string(t) + "-" + std::to_string(i);
          const auto result = run(Request{.executable = "/usr/bin/printf", .arguments = {"%s", expected}});
          if (!result || text(result->standardOutput) != expected || result->status != 0) ++mismatches;
        }
      });
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vantle::Subprocess
