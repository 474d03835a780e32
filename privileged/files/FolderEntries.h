#pragma once

// How many entries a folder holds, and the most the helper will look through.

#include <cstdint>
#include <optional>
#include <string>

namespace vantle::FolderEntries {

// A folder with more entries than this is too many to look through; one with exactly
// this many is still read.
[[nodiscard]] constexpr std::int64_t entryLimit() { return 100000; }

// The entry count as the file system keeps it, without listing. Linux file systems keep
// none, so this is always absent and callers list the folder with the limit.
[[nodiscard]] std::optional<std::uint32_t> entryCount(const std::string& path);

}  // namespace vantle::FolderEntries
