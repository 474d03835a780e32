#pragma once

// What the crash tests share: work run in a forked child that is killed with SIGKILL at
// a moment the parent picks, and a census of where the items are afterwards. SIGKILL
// leaves the page cache as it was, so what the parent then reads is what a crash at that
// moment would leave once the drive has what the flushes asked for.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/posix/UniqueFd.h"

namespace vantle::testing {

// How the child ended, and the read end of the pipe it announced its progress on (what
// the parent has not read yet stays in it).
struct KilledChild {
  bool cut = false;  // the kill ended it before its work was done
  platform::UniqueFd progress;
};

// Forks a child that runs work with the write end of a progress pipe and exits 0 (3
// when work says it failed); the parent runs until with the read end, then kills the
// child and reaps it. A child that ended in any other way fails the test.
inline KilledChild killDuring(const std::function<bool(int progress)>& work,
                              const std::function<void(int progress)>& until) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child's progress";
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    ::_exit(work(pipe[1]) ? 0 : 3);
  }
  ::close(pipe[1]);
  KilledChild ended{false, platform::UniqueFd(pipe[0])};
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return ended;
  }
  until(pipe[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "the child could not be reaped";
    return ended;
  }
  ended.cut = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(ended.cut || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the child failed: " << status;
  return ended;
}

// The inodes of a folder's entries, each as often as it is there; none for a folder that
// is not there.
inline std::multiset<std::uint64_t> inodesIn(const std::string& folder) {
  std::multiset<std::uint64_t> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) == 0) inodes.insert(status.st_ino);
  }
  return inodes;
}

}  // namespace vantle::testing
