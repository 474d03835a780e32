#pragma once

// A client copied where a test wants it and installed as the real one is: owned by root,
// set-group-ID to the client's group (or, to show the group's worth, without it).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "privileged/base/HelperIdentity.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::testing {

// The client's group in tests; no account needs to exist for it.
inline constexpr gid_t clientGroup = 4242;

// False when the copy could not be made or given its owner and mode (not root).
inline bool installClient(const std::string& source, const std::string& copy, bool setGroup = true) {
  std::error_code error;
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  return ::chown(copy.c_str(), 0, setGroup ? clientGroup : 0) == 0 &&
         ::chmod(copy.c_str(), setGroup ? 02755 : 0755) == 0;
}

// A group file in which a helper finds its client's group, for ActivatedHelper.
inline std::string clientGroupFile(TemporaryFolder& folder) {
  return folder.writeFile(
      "group", "root:x:0:\n" + std::string(HelperIdentity::clientGroup) + ":x:" + std::to_string(clientGroup) + ":\n",
      0644);
}

}  // namespace vantle::testing
