#pragma once

// Setting aside a file that can no longer be understood: it is renamed beside itself to
// "<base>-damaged-<stamp>[-n].<extension>", never deleted and never written over.

#include <chrono>
#include <string>

#include "platform/posix/PosixError.h"

namespace vantle::DamagedFile {

// The stamp of an instant in the current time zone: "2025-01-09-073015".
[[nodiscard]] std::string stamp(std::chrono::system_clock::time_point when);

// Renames the file to the first free candidate name in its own folder and gives its new
// path. A name counts as taken when any entry has it, a dangling link included, and the
// rename itself never replaces anything. On failure the file stays where it was.
[[nodiscard]] platform::PosixResult<std::string> setAside(
    const std::string& path, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vantle::DamagedFile
