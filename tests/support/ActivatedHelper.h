#pragma once

// Starts a helper program as the service manager would: the listening socket as
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the helper's own process, and no
// other environment. Killed and reaped when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/UniqueFd.h"

namespace vantle::testing {

class ActivatedHelper {
 public:
  ActivatedHelper(const std::string& helper, platform::BorrowedFd listening) {
    char pidVariable[32] = "LISTEN_PID=";
    char fdsVariable[] = "LISTEN_FDS=1";
    char* envp[] = {pidVariable, fdsVariable, nullptr};
    char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Only async-signal-safe calls from here on.
    char digits[16];
    int count = 0;
    for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
    char* end = pidVariable + 11;
    while (count > 0) *end++ = digits[--count];
    *end = '\0';
    // A descriptor already at 3 keeps its close-on-exec flag through dup2: clear it instead.
    if (listening.get() == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(listening.get(), 3) != 3) ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ~ActivatedHelper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ActivatedHelper(const ActivatedHelper&) = delete;
  ActivatedHelper& operator=(const ActivatedHelper&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Still running: not ended by itself.
  [[nodiscard]] bool running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vantle::testing
