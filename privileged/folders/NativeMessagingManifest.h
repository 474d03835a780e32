#pragma once

// Native-messaging host manifests: small JSON files whose "path" names the program a
// browser starts. The helper takes a manifest from a machine-wide folder only when that
// program is gone; every doubt (an unreadable, oversized or malformed manifest, a relative
// program path, a status error other than "not there", a program on a volume that is not
// mounted) keeps the manifest. Nothing here reports an error or writes anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/FileSystem.h"
#include "privileged/files/OpenItem.h"

namespace vantle::NativeMessagingManifest {

// The largest manifest read.
inline constexpr std::int64_t maximumFileSize = 65536;

// The path's extension is exactly "json" (letter case counts).
[[nodiscard]] bool isManifestFile(std::string_view path);

// The program a manifest starts: the "path" string of a top-level JSON object, when it
// begins with "/" and holds no NUL; none for anything else. Only the top level is kept
// in memory, so a deeply nested manifest costs no stack or memory.
[[nodiscard]] std::optional<std::string> programPath(std::span<const std::uint8_t> bytes);

// Whether the program is certainly gone: status (links followed) fails with ENOENT or
// ENOTDIR, and, for a program under /Volumes/<name>/..., that volume is mounted now.
[[nodiscard]] bool programIsGone(platform::FileSystem& fileSystem, const std::string& path);

// The test applied to each item of a manifest folder: a link that leads nowhere, or a
// manifest file of at most 64 KiB, still the item that was opened, whose program is gone.
// status is the item's own (not followed) status.
[[nodiscard]] bool startsMissingProgram(const OpenItem& item, const platform::FileStatus& status);

}  // namespace vantle::NativeMessagingManifest
