#include "privileged/protected/RunningProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace vantle
