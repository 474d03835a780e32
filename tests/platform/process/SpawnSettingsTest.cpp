/*
 * Starts real programs through SpawnSettings and checks from the parent what each child was given:
 * its process group and session, its outputs, or an error with no child left behind. spawnWith
 * builds the argument array and reap collects a child that started. The last test expects this
 * process to have no children at all, so the tests before it must reap theirs.
 */
#include "platform/process/SpawnSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process/Pipe.h"
#include "tests/support/ReadAll.h"

extern char** environ;

namespace vantle::platform {
namespace {

// argv points into the strings' own buffers, so they are taken by value and live until spawn
// returns. The list must not be empty, as argv[0] is also the program.
PosixResult<pid_t> spawnWith(const SpawnSettings& settings, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return settings.spawn(argv[0], argv.data(), environ);
}

// Returns the raw wait status, not an exit code; a wait cut short by a signal is repeated.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

using testing::readAll;

TEST(SpawnSettings, PutsTheChildInTheChosenGroupAndSession) {
  const pid_t ownGroup = ::getpgrp();
  const pid_t ownSession = ::getsid(0);
  const struct {
    const char* label;
    SpawnGroup group;
    bool leadsGroup;
    bool leadsSession;
  } cases[] = {
      {"inherited", SpawnGroup::inherited, false, false},
      {"a process group of its own", SpawnGroup::newProcessGroup, true, false},
      {"a session of its own", SpawnGroup::newSession, true, true},
  };
  for (const auto& row : cases) {
    auto settings = SpawnSettings::make({.group = row.group});
    ASSERT_TRUE(settings.has_value()) << row.label;
    // The sleep keeps the child alive while its group and session are asked for.
    const auto pid = spawnWith(*settings, {"/bin/sleep", "30"});
    ASSERT_TRUE(pid.has_value()) << row.label;
    // posix_spawn returns once the program runs, so the group is already set.
    EXPECT_EQ(::getpgid(*pid), row.leadsGroup ? *pid : ownGroup) << row.label;
    EXPECT_EQ(::getsid(*pid), row.leadsSession ? *pid : ownSession) << row.label;
    ::kill(*pid, SIGKILL);
    reap(*pid);
  }
}

// This process's standard output and error pointed into a pipe for the test's length.
class RedirectedOutputs {
 public:
  // The copies get numbers from 3 up, clear of the standard ones, and close on exec, so the child
  // does not hold them. They are made before the body replaces the originals.
  explicit RedirectedOutputs(BorrowedFd into)
      : savedOutput_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)),
        savedError_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    ::dup2(into.get(), STDOUT_FILENO);
    ::dup2(into.get(), STDERR_FILENO);
  }
  RedirectedOutputs(const RedirectedOutputs&) = delete;
  RedirectedOutputs& operator=(const RedirectedOutputs&) = delete;
  ~RedirectedOutputs() {
    ::dup2(savedOutput_.get(), STDOUT_FILENO);
    ::dup2(savedError_.get(), STDERR_FILENO);
  }

 private:
  UniqueFd savedOutput_;
  UniqueFd savedError_;
};

TEST(SpawnSettings, WritesIntoTheChosenOutputsOrThisProcesssOwn) {
  for (const bool chosen : {true, false}) {
    const char* label = chosen ? "chosen" : "inherited";
    auto pipe = makePipe();
    ASSERT_TRUE(pipe.has_value()) << label;
    PosixResult<pid_t> pid = std::unexpected(PosixError(EINVAL));
    if (chosen) {
      auto settings = SpawnSettings::make(
          {.standardOutput = pipe->writeEnd.borrow(), .standardError = pipe->writeEnd.borrow()});
      ASSERT_TRUE(settings.has_value()) << label;
      pid = spawnWith(*settings, {"/bin/sh", "-c", "printf out; printf err >&2"});
    } else {
      const RedirectedOutputs redirected(pipe->writeEnd.borrow());
      auto settings = SpawnSettings::make({});
      ASSERT_TRUE(settings.has_value()) << label;
      pid = spawnWith(*settings, {"/bin/sh", "-c", "printf out; printf err >&2"});
    }
    ASSERT_TRUE(pid.has_value()) << label;
    // A pipe ends only when no writer is left, so this copy must close before readAll, or the read
    // would never finish.
    pipe->writeEnd.reset();
    EXPECT_EQ(readAll(pipe->readEnd.borrow()), "outerr") << label;
    reap(*pid);
  }
}

TEST(SpawnSettings, ReportsADescriptorThatIsNotOpenAndStartsNothing) {
  // Only the number is wanted: one that was just open and is not any more.
  const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GT(closed, STDERR_FILENO);
  ::close(closed);

  auto refused = SpawnSettings::make({.standardOutput = BorrowedFd(-1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PosixError(EBADF));

  // A number above the standard ones is only tried in the child, whose start then fails.
  auto settings = SpawnSettings::make({.standardError = BorrowedFd(closed)});
  ASSERT_TRUE(settings.has_value());
  const auto pid = spawnWith(*settings, {"/bin/sh", "-c", "exit 0"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), PosixError(EBADF));
  siginfo_t info{};
  errno = 0;
  // ECHILD means there is no child at all, running or ended; WNOWAIT would leave one found here
  // unreaped.
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace vantle::platform
