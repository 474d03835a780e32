#include "platform/process/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process/Pipe.h"
#include "tests/support/EndedProcess.h"
#include "tests/support/ReadAll.h"

namespace vantle::platform {
namespace {

using namespace std::chrono_literals;

// Counts the termination handler's calls and lets the test wait for the first.
// Counts the handler's calls. The count lives as long as the handler does: the watcher
// thread may still be inside the call after the test saw it and moved on.
class Termination {
 public:
  Process::TerminationHandler handler() {
    return [state = state_] {
      const std::lock_guard lock(state->mutex);
      ++state->calls;
      state->called.notify_all();
    };
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->called.wait_for(lock, limit, [this] { return state_->calls > 0; });
  }
  [[nodiscard]] int calls() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using testing::readAll;

// Runs /bin/sh -c script with both streams into one pipe, waits for its end and gives
// what it wrote.
struct Finished {
  std::string output;
  int status = 0;
  int handlerCalls = 0;
};
Finished runShell(const std::string& script, std::optional<std::map<std::string, std::string>> environment = {}) {
  auto pipe = makePipe();
  EXPECT_TRUE(pipe.has_value());
  Termination termination;
  auto process = launchProcess({.executable = "/bin/sh",
                                .arguments = {"-c", script, "tool"},
                                .environment = std::move(environment),
                                .standardOutput = pipe->writeEnd.borrow(),
                                .standardError = pipe->writeEnd.borrow()},
                               termination.handler());
  EXPECT_TRUE(process.has_value());
  if (!process) return {};
  pipe->writeEnd.reset();
  Finished finished;
  finished.output = readAll(pipe->readEnd.borrow());
  EXPECT_TRUE(termination.waitFor(10s));
  std::this_thread::sleep_for(20ms);  // a second call, were there one, would come now
  finished.status = (*process)->terminationStatus();
  finished.handlerCalls = termination.calls();
  return finished;
}

// A child that runs until it is signalled, writing into the pipe.
PosixResult<std::shared_ptr<Process>> launchSleeper(const Pipe& pipe, Termination& termination) {
  return launchProcess({.executable = "/bin/sleep",
                        .arguments = {"30"},
                        .standardOutput = pipe.writeEnd.borrow(),
                        .standardError = pipe.writeEnd.borrow()},
                       termination.handler());
}

// No child of this test program is left, running or unreaped.
void expectNoChildren() {
  siginfo_t info{};
  errno = 0;
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, PassesTheArgumentsAsTheyAreWithTheExecutableAsArgumentZero) {
  const auto finished = runShell(R"(printf '[%s]' "$0" "$@")");
  // "$0" is the name after the script: sh takes it from the arguments, no shell parses them.
  EXPECT_EQ(finished.output, "[tool]");

  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  Termination termination;
  const std::string script = R"sh(printf '[%s]' "$@"; printf '{%s}' "$(tr '\0' ' ' </proc/$$/cmdline)")sh";
  auto process = launchProcess({.executable = "/bin/sh",
                                .arguments = {"-c", script, "zero", "a b", "$HOME", "", ";rm -rf x"},
                                .standardOutput = pipe->writeEnd.borrow(),
                                .standardError = pipe->writeEnd.borrow()},
                               termination.handler());
  ASSERT_TRUE(process.has_value());
  pipe->writeEnd.reset();
  const std::string output = readAll(pipe->readEnd.borrow());
  EXPECT_TRUE(output.starts_with("[a b][$HOME][][;rm -rf x]{/bin/sh -c ")) << output;
  ASSERT_TRUE(termination.waitFor(10s));
}

TEST(Process, GivesTheChildOnlyNullInputAndTheTwoOutputs) {
  // A descriptor this program left inheritable must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // ls lists the shell's descriptors from a process of its own, so its own listing
  // descriptor is not among them.
  const auto finished = runShell("ls /proc/$$/fd; readlink /proc/$$/fd/0");
  ::close(leaky);
  EXPECT_EQ(finished.output, "0\n1\n2\n/dev/null\n");
}

TEST(Process, PutsACallersStandardDescriptorWhereTheChildFindsIt) {
  // A helper started without standard descriptors gets pipes numbered 0 to 2; the child
  // must still write into them, not into the /dev/null it gets as input.
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup3(pipe->writeEnd.get(), STDIN_FILENO, O_CLOEXEC), STDIN_FILENO);
  pipe->writeEnd.reset();
  Termination termination;
  auto process = launchProcess({.executable = "/bin/sh",
                                .arguments = {"-c", "printf out; printf err >&2"},
                                .standardOutput = BorrowedFd(STDIN_FILENO),
                                .standardError = BorrowedFd(STDIN_FILENO)},
                               termination.handler());
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(process.has_value());
  EXPECT_EQ(readAll(pipe->readEnd.borrow()), "outerr");
  EXPECT_TRUE(termination.waitFor(10s));
}

TEST(Process, ReplacesTheEnvironmentOnlyWhenOneIsGiven) {
  ::setenv("VANTLE_PROCESS_TEST", "inherited", 1);
  EXPECT_EQ(runShell(R"(printf '%s' "$VANTLE_PROCESS_TEST")").output, "inherited");
  const std::map<std::string, std::string> only{{"ONLY", "this"}};
  EXPECT_EQ(runShell(R"(printf '%s|%s' "$VANTLE_PROCESS_TEST" "$ONLY")", only).output, "|this");
  ::unsetenv("VANTLE_PROCESS_TEST");
}

TEST(Process, StartsWithDefaultSignalHandlingWhateverTheCallerSetUp) {
  sigset_t blocked;
  sigset_t previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);

  const auto finished = runShell("kill -TERM $$; kill -INT $$; echo survived");

  ::sigaction(SIGINT, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(finished.output, "");
  EXPECT_EQ(finished.status, SIGTERM);
}

TEST(Process, ReportsTheExitStatusOrTheSignalAndCallsTheHandlerOnce) {
  const struct {
    const char* label;
    const char* script;
    int status;
  } cases[] = {
      {"exits 0", "exit 0", 0},
      {"exits 3", "exit 3", 3},
      {"exits 255", "exit 255", 255},
      {"killed", "kill -KILL $$", SIGKILL},
  };
  for (const auto& row : cases) {
    const auto finished = runShell(row.script);
    EXPECT_EQ(finished.status, row.status) << row.label;
    EXPECT_EQ(finished.handlerCalls, 1) << row.label;
  }
  expectNoChildren();
}

void handleChildSignal(int) {}

TEST(Process, ReportsTheRealStatusWhateverSIGCHLDDispositionWasInherited) {
  // Each case runs in a new process of this test program, whose dispositions the
  // other tests never see: a daemon inherits such a setup from whoever started it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* label;
    void (*handler)(int);
    int flags;
  } cases[] = {
      {"ignored", SIG_IGN, 0},
      {"default with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
      {"handled with SA_NOCLDWAIT", handleChildSignal, SA_NOCLDWAIT},
  };
  for (const auto& row : cases) {
    EXPECT_EXIT(
        {
          struct sigaction inherited {};
          inherited.sa_handler = row.handler;
          inherited.sa_flags = row.flags;
          ::sigaction(SIGCHLD, &inherited, nullptr);
          const int status = runShell("exit 3").status;
          struct sigaction after {};
          ::sigaction(SIGCHLD, nullptr, &after);
          // A handler the program installed is kept; only an ignored SIGCHLD is reset.
          const bool handlerKept = after.sa_handler == (row.handler == SIG_IGN ? SIG_DFL : row.handler);
          std::_Exit(handlerKept ? status : 100);
        },
        ::testing::ExitedWithCode(3), "")
        << row.label;
  }
}

TEST(Process, SignalsNothingOnceTheChildIsReaped) {
  Termination termination;
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  auto process = launchProcess({.executable = "/bin/sh",
                                .arguments = {"-c", "exit 0"},
                                .standardOutput = pipe->writeEnd.borrow(),
                                .standardError = pipe->writeEnd.borrow()},
                               termination.handler());
  ASSERT_TRUE(process.has_value());
  ASSERT_TRUE(termination.waitFor(10s));
  EXPECT_FALSE((*process)->isRunning());
  const auto sent = (*process)->signal(SIGKILL);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().code(), ESRCH);
  // The group's id was the child's pid, which is free for reuse from now on.
  const auto sentToGroup = (*process)->stopGroup(SIGKILL);
  ASSERT_FALSE(sentToGroup.has_value());
  EXPECT_EQ(sentToGroup.error().code(), ESRCH);
  expectNoChildren();
}

// Reads one line, the number a script wrote.
pid_t readNumber(BorrowedFd fd) {
  std::string line;
  char byte = 0;
  while (::read(fd.get(), &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  return line.empty() ? -1 : static_cast<pid_t>(std::stol(line));
}

TEST(Process, StoppingTheGroupEndsWhatTheChildStarted) {
  // The grandchild writes its own pid once it is set up, then becomes a sleep.
  const struct {
    const char* label;
    const char* script;
  } cases[] = {
      {"a grandchild that ignores nothing", "sh -c 'echo $$; exec sleep 30' & wait"},
      // The child ends at SIGTERM; the grandchild is left for the end of the child.
      {"a grandchild that ignores the signal", "(trap '' TERM; exec sh -c 'echo $$; exec sleep 30') & wait"},
  };
  for (const auto& row : cases) {
    auto pipe = makePipe();
    ASSERT_TRUE(pipe.has_value()) << row.label;
    Termination termination;
    auto process = launchProcess({.executable = "/bin/sh",
                                  .arguments = {"-c", row.script},
                                  .standardOutput = pipe->writeEnd.borrow(),
                                  .standardError = pipe->writeEnd.borrow()},
                                 termination.handler());
    ASSERT_TRUE(process.has_value()) << row.label;
    pipe->writeEnd.reset();
    const pid_t child = (*process)->identifier();
    const pid_t grandchild = readNumber(pipe->readEnd.borrow());
    ASSERT_GT(grandchild, 0) << row.label;
    EXPECT_EQ(::getpgid(child), child) << row.label;
    EXPECT_EQ(::getpgid(grandchild), child) << row.label;

    ASSERT_TRUE((*process)->stopGroup(SIGTERM).has_value()) << row.label;
    ASSERT_TRUE(termination.waitFor(10s)) << row.label;
    EXPECT_EQ((*process)->terminationStatus(), SIGTERM) << row.label;
    EXPECT_TRUE(testing::endsWithin(grandchild, 5s)) << row.label;
    if (!testing::hasEnded(grandchild)) ::kill(grandchild, SIGKILL);
  }
  expectNoChildren();
}

TEST(Process, SignalReachesARunningChild) {
  Termination termination;
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  auto process = launchSleeper(*pipe, termination);
  ASSERT_TRUE(process.has_value());
  EXPECT_TRUE((*process)->isRunning());
  EXPECT_GT((*process)->identifier(), 0);
  ASSERT_TRUE((*process)->signal(SIGTERM).has_value());
  ASSERT_TRUE(termination.waitFor(10s));
  EXPECT_FALSE((*process)->isRunning());
  EXPECT_EQ((*process)->terminationStatus(), SIGTERM);
}

TEST(Process, ClearedHandlerIsNotCalled) {
  Termination termination;
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  auto process = launchSleeper(*pipe, termination);
  ASSERT_TRUE(process.has_value());
  (*process)->clearTerminationHandler();
  ASSERT_TRUE((*process)->signal(SIGKILL).has_value());
  for (int i = 0; i < 500 && (*process)->isRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE((*process)->isRunning());
  EXPECT_FALSE(termination.waitFor(100ms));
}

TEST(Process, AChildOutlivingEveryOwnerIsStillReaped) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  pid_t pid = 0;
  {
    auto process = launchProcess({.executable = "/bin/sh",
                                  .arguments = {"-c", "sleep 0.2"},
                                  .standardOutput = pipe->writeEnd.borrow(),
                                  .standardError = pipe->writeEnd.borrow()},
                                 nullptr);
    ASSERT_TRUE(process.has_value());
    pid = (*process)->identifier();
  }
  pipe->writeEnd.reset();
  (void)readAll(pipe->readEnd.borrow());  // end of file: the child has ended
  std::error_code ignored;
  for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + std::to_string(pid), ignored); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid), ignored));
  expectNoChildren();
}

TEST(Process, ReportsWhyAToolCannotStart) {
  char folder[] = "/tmp/vantle-process-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string plain = std::string(folder) + "/plain";
  const std::string script = std::string(folder) + "/noshebang";
  ::close(::open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  {
    const int fd = ::open(script.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
    ASSERT_EQ(::write(fd, "\x01\x02\x03\x04", 4), 4);
    ::close(fd);
  }
  const struct {
    const char* label;
    std::string path;
    int error;
  } cases[] = {
      {"missing", std::string(folder) + "/missing", ENOENT},
      {"not executable", plain, EACCES},
      {"not a program", script, ENOEXEC},
      {"a folder", folder, EACCES},
      {"relative name, never searched for", "sh", ENOENT},
  };
  for (const auto& row : cases) {
    auto pipe = makePipe();
    ASSERT_TRUE(pipe.has_value());
    Termination termination;
    auto process = launchProcess({.executable = row.path,
                                  .arguments = {},
                                  .standardOutput = pipe->writeEnd.borrow(),
                                  .standardError = pipe->writeEnd.borrow()},
                                 termination.handler());
    ASSERT_FALSE(process.has_value()) << row.label;
    EXPECT_EQ(process.error().code(), row.error) << row.label;
    EXPECT_EQ(termination.calls(), 0) << row.label;
  }
  std::filesystem::remove_all(folder);
  expectNoChildren();
}

}  // namespace
}  // namespace vantle::platform
