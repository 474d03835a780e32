#pragma once

// The Trash folder of an account, and the volume facts it rests on. The Trash is the
// account's ~/.Trash when the home folder lies on the system volume, else the account's
// folder in .Trashes at the root of that volume; it is always a real folder reached
// without following a link below the resolved home folder or mount point, owned by the
// account (and .Trashes by the trusted owner). Nothing here logs or throws; every
// function may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "privileged/files/DirectoryHandle.h"

namespace vantle::AccountTrash {

// Who owns .Trashes, and the modes of what is made there.
inline constexpr std::uint16_t volumeTrashesMode = 01311;  // sticky; others may only search
inline constexpr std::uint16_t accountTrashMode = 0700;

// The mount point of the file system that holds the path; absent when it cannot be read.
[[nodiscard]] std::optional<std::string> mountPoint(const std::string& path);

// Whether both paths (links followed) lie on one device; absent when either cannot be read.
[[nodiscard]] std::optional<bool> sameDevice(const std::string& a, const std::string& b);

// The mount point of the volume holding /private/var/db, or "/" when that cannot be
// learned. Computed on first use and kept for the life of the process.
[[nodiscard]] const std::string& systemDisk();

// The account's Trash, from the three values a path policy holds: the account's home
// folder, the system volume (disk) and the trusted owner. create makes a missing volume
// Trash (.Trashes with volumeTrashesMode for the trusted owner, then <user> with
// accountTrashMode for the account); a home Trash is never made. A Trash that exists but
// belongs to someone else is treated as missing and left as it is. Null when there is no
// acceptable Trash; why is not reported.
[[nodiscard]] DirectoryHandle::Pointer trashFolder(const std::string& homeDirectory, const std::string& disk,
                                                   std::uint32_t trustedOwner, std::uint32_t user, bool create);

}  // namespace vantle::AccountTrash
