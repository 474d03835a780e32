#pragma once

// A client copied where a test wants it and installed as the real one is: owned by root,
// set-group-ID to the client's group (or, to show the group's worth, without it).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace vantle::testing
