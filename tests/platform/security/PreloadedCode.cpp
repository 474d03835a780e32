// A library a hostile program of the client's account would preload into it. Run, it
// leaves a marker file (VANTLE_PRELOAD_MARKER) to show that it did, and hides the
// loader's variables from anyone reading the process's environment from outside, by
// overwriting them where the kernel keeps them.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

[[gnu::constructor]] void runInside() {
  if (const char* marker = std::getenv("VANTLE_PRELOAD_MARKER")) {
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LD_", 3) == 0) (*variable)[0] = 'X';
  }
}

}  // namespace
