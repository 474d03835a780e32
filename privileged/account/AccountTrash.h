#pragma once

// The Trash folder of an account, and the volume facts it rests on. The Trash is the
// account's ~/.Trash when the home folder lies on the system volume, else the account's
// folder in .Trashes at the root of that volume; it is always a real folder reached
// without following a link below the resolved home folder or mount point, owned by the
// account (and .Trashes by the trusted owner). Nothing here logs or throws; every
// function may be called from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::AccountTrash {

// Who owns .Trashes, and the modes of what is made there.
inline constexpr std::uint16_t volumeTrashesMode = 01311;  // sticky; others may only search
inline constexpr std::uint16_t accountTrashMode = 0700;

// Why an account has no Trash.
enum class Absence {
  homeNotFound,       // the home folder cannot be resolved or walked to
  missing,            // no folder of that name, and none was to be made or could be
  notAFolder,         // a link or a file has the Trash's name
  ownedByAnother,     // the folder belongs to someone else
  sharedFolderUnsafe, // .Trashes may be written by others and is not sticky
  unreadable,         // the folder could not be opened or looked at
};

// The mount point of the file system that holds the path; absent when it cannot be read.
[[nodiscard]] std::optional<std::string> mountPoint(platform::FileSystem& fileSystem, const std::string& path);

// Whether both open folders lie on one device; absent when either cannot be read.
[[nodiscard]] std::optional<bool> sameDevice(const DirectoryHandle& a, const DirectoryHandle& b);

// The mount point of the volume holding /private/var/db, or "/" when that cannot be
// learned. The helper asks once, at start-up, and hands the answer to what needs it.
[[nodiscard]] std::string systemDisk(platform::FileSystem& fileSystem);

// The account's Trash, from the three values a path policy holds: the account's home
// folder, the system volume (disk) and the trusted owner. create makes a missing volume
// Trash (.Trashes with volumeTrashesMode for the trusted owner, then <user> with
// accountTrashMode for the account); a home Trash is never made. A Trash that exists but
// belongs to someone else is treated as missing and left as it is.
[[nodiscard]] std::expected<DirectoryHandle::Pointer, Absence> trashFolder(
    const std::shared_ptr<platform::FileSystem>& fileSystem, const std::string& homeDirectory,
    const std::string& disk, std::uint32_t trustedOwner, std::uint32_t user, bool create);

}  // namespace vantle::AccountTrash
