#pragma once

// Starts a helper program as the service manager would: the listening socket as
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the helper's own process, and no
// other environment. Given a group file, the helper sees it as /etc/group, in a mount
// namespace of its own (root only), so that it finds its client's group there. Killed and
// reaped when the object goes.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/UniqueFd.h"

namespace vantle::testing {

class ActivatedHelper {
 public:
  ActivatedHelper(const std::string& helper, platform::BorrowedFd listening, const std::string& groupFile = {}) {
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
    if (!groupFile.empty() &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)) {
      ::_exit(125);
    }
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
  // Waits for it to end by itself; its exit status, or -1 when it was killed.
  [[nodiscard]] int exitStatus() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Still running: not ended by itself.
  [[nodiscard]] bool running() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vantle::testing
