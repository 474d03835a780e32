#pragma once

// What the helper knows about launchd jobs before it runs launchctl for a label: whether
// the label has an acceptable form, whether it is one of macOS's own jobs, and which
// property lists in a folder declare it. Everything is read from the disk on each call,
// except the label set of SystemDaemons. No operation reports an error: an unreadable
// folder gives no names, an unreadable file its file name or no declaration.
// Thread-safe; nothing here writes.
//
// A folder is opened once through its resolved path and every file is named inside that
// descriptor; a file is read only if it is still the item its status described, without
// blocking (a FIFO cannot hang the helper), and never through a link unless the link's
// chain is closed, and then through the very folders that were judged.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "platform/text/Text.h"

namespace vantle::LaunchJobDeclarations {

// Labels compare as texts do: by canonical equivalence.
using LabelSet = std::unordered_set<std::string, platform::Text::CanonicalHash, platform::Text::CanonicalEqual>;

// The largest property list read, in bytes.
inline constexpr std::int64_t maximumFileSize = 1048576;
inline constexpr std::string_view applicationDaemonsFolder = "/Library/LaunchDaemons";

// The "Label" string a property list declares, or the file name without ".plist" when
// the file is not a regular file of at most 1 MiB (links are not followed) holding a
// property list whose top level is a dictionary with a "Label" string.
[[nodiscard]] std::string labelOfFile(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                      std::string_view folder, std::string_view name);

// The labels of the folder's entries whose names end in ".plist".
[[nodiscard]] LabelSet labelsIn(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view folder);

// The labels of the first folder together with those of the second; empty when the
// first gives none (the second is then not read).
[[nodiscard]] LabelSet systemLabels(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                    std::string_view folder, std::string_view secondFolder);

// The label is in the set, or is an instance label: one in the set, a ".", and a UUID.
[[nodiscard]] bool isSystemJob(std::string_view label, const LabelSet& labels);

// 1 to 255 bytes of ASCII letters, digits and + - . @ _, not starting with "." or "-",
// and not in Apple's "com.apple." namespace.
[[nodiscard]] bool isValidLabel(std::string_view label);

// The whole check before a daemon command acts on a label: valid, the system's own
// labels are known and do not include it, and it is not the helper's own job.
[[nodiscard]] bool mayControl(std::string_view label, const LabelSet& systemDaemonLabels);

// Up to two paths of property lists in the folder, in listing order, that declare exactly
// this label. A regular file counts whoever owns it; a symbolic link counts only when the
// chains of folders to it and to its target are closed for the trusted owners. Files
// over 1 MiB are not read.
[[nodiscard]] std::vector<std::string> declarations(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                    std::string_view label, std::string_view folder,
                                                    const std::set<std::uint32_t>& trustedOwners);

}  // namespace vantle::LaunchJobDeclarations

namespace vantle::SystemDaemons {

// macOS's own daemons, from /System/Library/LaunchDaemons and
// /Library/Apple/System/Library/LaunchDaemons, read through the file system given. The
// helper reads them once, when its operations are made, and keeps the answer there.
[[nodiscard]] LaunchJobDeclarations::LabelSet labels(const std::shared_ptr<platform::FileSystem>& fileSystem);

}  // namespace vantle::SystemDaemons
