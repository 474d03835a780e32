#pragma once

// Who the kernel checks file access for: the file-system user and group ids and the
// supplementary groups. Plain data.

#include <cstdint>
#include <vector>

namespace vantle::platform {

struct FileCredentials {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::vector<std::uint32_t> groups;  // supplementary, in no particular order
  friend bool operator==(const FileCredentials&, const FileCredentials&) = default;
};

}  // namespace vantle::platform
