#pragma once

// Setting aside a file that can no longer be understood: its entry is renamed beside
// itself to "<base>-damaged-<stamp>[-n].<extension>", never deleted, never written over
// and never followed (a link or a folder is set aside as the entry it is).

#include <chrono>
#include <string>

#include "platform/posix/PosixError.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::DamagedFile {

// The stamp of an instant in the current time zone: "2025-01-09-073015".
[[nodiscard]] std::string stamp(std::chrono::system_clock::time_point when);

// Renames the entry to the first free candidate name in the same folder and flushes the
// folder, giving the new name. A name counts as taken when any entry has it, a dangling
// link included, and the rename itself never replaces anything. When the rename fails the
// entry stays where it was; when only the flush fails, the rename stands but is reported
// as the error, so that the caller does not build on a change that may not survive.
[[nodiscard]] platform::PosixResult<std::string> setAside(
    const DirectoryHandle& folder, const std::string& name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vantle::DamagedFile
