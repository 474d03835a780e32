#include "privileged/protected/RunningProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "privileged/files/ItemIdentity.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

TEST(RunningProgramTest, OwnProcessGivesItsExecutable) {
  const auto path = RunningProgram::executablePath(::getpid());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
}

TEST(RunningProgramTest, ProcessThatIsNotRunningGivesNothing) {
  // A child that has ended and been reaped leaves its id unused.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(RunningProgram::executablePath(child), std::nullopt);

  EXPECT_EQ(RunningProgram::executablePath(0), std::nullopt);
  EXPECT_EQ(RunningProgram::executablePath(-1), std::nullopt);
}

// A copy of sleep running from a folder of the test's, stopped when the test ends.
class RunningCopy {
 public:
  explicit RunningCopy(const std::string& path) {
    std::filesystem::copy_file("/bin/sleep", path);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec is done the child still runs the test program.
    for (int i = 0; i < 500 && RunningProgram::executablePath(pid_) != path; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~RunningCopy() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The kernel marks the image of a replaced program " (deleted)"; the path is still where
// the program was, and the identity there tells that it was replaced.
TEST(RunningProgramTest, AReplacedProgramKeepsItsPathAndShowsAsReplaced) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "helper";
  const RunningCopy running(path);
  ASSERT_EQ(RunningProgram::executablePath(running.pid()), path);
  const auto before = ItemIdentity::ofPath(platform::linuxFileSystem(), path);

  folder.writeFile("update", "new version");
  std::filesystem::rename(folder / "update", path);
  EXPECT_EQ(RunningProgram::executablePath(running.pid()), path);
  EXPECT_NE(ItemIdentity::ofPath(platform::linuxFileSystem(), path), before);

  std::filesystem::remove(path);
  EXPECT_EQ(RunningProgram::executablePath(running.pid()), path);
}

TEST(RunningProgramTest, AProgramWhoseNameEndsLikeTheMarkKeepsItsName) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "helper (deleted)";
  const RunningCopy running(path);
  EXPECT_EQ(RunningProgram::executablePath(running.pid()), path);
}

}  // namespace
}  // namespace vantle
