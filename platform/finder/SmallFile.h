#pragma once

// Whole small files (image resources, strings tables) read into memory.

#include <cstddef>
#include <optional>
#include <string>

namespace vantle::platform::SmallFile {

// The file's bytes, links followed, opened close-on-exec and without blocking on
// a FIFO. None when it cannot be opened or read, is not a regular file, or holds
// more than maximumBytes.
[[nodiscard]] std::optional<std::string> read(const std::string& path, std::size_t maximumBytes);

}  // namespace vantle::platform::SmallFile
