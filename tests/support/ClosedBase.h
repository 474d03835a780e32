#pragma once

// /tmp is writable by everyone, so a test that needs a closed ownership chain works in
// the first of a few usual folders whose every folder up to "/" is root's and closed.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "privileged/protected/ClosedChain.h"

namespace vantle::testing {

inline std::optional<std::string> closedBase() {
  for (const char* candidate : {"/var/lib", "/run", "/root", "/var/cache", "/"}) {
    struct stat status {};
    if (::lstat(candidate, &status) == 0 && S_ISDIR(status.st_mode) && ClosedChain::isClosed(candidate, {0})) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace vantle::testing
