#pragma once

// /tmp is writable by everyone, so a test that needs a closed ownership chain works in
// the first of a few usual folders whose every folder up to "/" is root's and closed.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "privileged/protected/ClosedChain.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::testing {

inline std::optional<std::string> closedBase() {
  for (const char* candidate : {"/var/lib", "/run", "/root", "/var/cache", "/"}) {
    struct stat status {};
    if (::lstat(candidate, &status) == 0 && S_ISDIR(status.st_mode) && ClosedChain::isClosed(platform::linuxFileSystem(), candidate, {0})) {
      return candidate;
    }
  }
  return std::nullopt;
}

// A temporary folder (mode 0755) inside the closed base; null where this machine has none.
inline std::unique_ptr<TemporaryFolder> closedTemporaryFolder() {
  const auto base = closedBase();
  if (!base) return nullptr;
  auto folder = std::make_unique<TemporaryFolder>(*base);
  ::chmod(folder->path().c_str(), 0755);
  return folder;
}

}  // namespace vantle::testing
