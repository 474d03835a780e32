#pragma once

// Everything a descriptor gives until its end, or a file's whole contents: for tests that
// look at what a child wrote or what a file now holds.

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/UniqueFd.h"

namespace vantle::testing {

// Reads until end of file or an error other than EINTR.
inline std::string readAll(platform::BorrowedFd fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// The file's bytes; empty for a file that cannot be opened.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantle::testing
