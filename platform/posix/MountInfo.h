#pragma once

// The mount table of /proc/self/mountinfo, parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::platform {

struct Mount {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;        // the folder of the file system mounted here
  std::string mountPoint;  // octal escapes (\040) decoded
  std::string options;     // per-mount options, "ro" or "rw" first
  std::string fileSystemType;
  std::string source;
  [[nodiscard]] bool readOnly() const;
};

namespace MountInfo {

// Far more than any real table: thousands of mounts take a few hundred kilobytes.
inline constexpr std::size_t maximumTableSize = 16 * 1024 * 1024;

// One Mount per well-formed line; malformed lines are skipped.
[[nodiscard]] std::vector<Mount> parse(std::string_view text);
// The table of this process's mount namespace; absent when it cannot be read.
[[nodiscard]] std::optional<std::vector<Mount>> read();

}  // namespace MountInfo
}  // namespace vantle::platform
