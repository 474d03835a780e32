#include "privileged/account/AccountTrash.h"

#include <sys/stat.h>

namespace vantle::AccountTrash {

using platform::PosixError;
using Result = std::expected<DirectoryHandle::Pointer, Absence>;

namespace {
// The folder the helper's data folder lies in: its volume is the system volume.
constexpr std::string_view kDataFolderParent = "/private/var/db";
}  // namespace

std::optional<std::string> mountPoint(platform::FileSystem& fileSystem, const std::string& path) {
  return fileSystem.mountPoint(path);
}

std::optional<bool> sameDevice(const DirectoryHandle& a, const DirectoryHandle& b) {
  const auto first = a.status();
  if (!first) return std::nullopt;
  const auto second = b.status();
  if (!second) return std::nullopt;
  return first->device == second->device;
}

std::string systemDisk(platform::FileSystem& fileSystem) {
  return mountPoint(fileSystem, std::string(kDataFolderParent)).value_or("/");
}

namespace {

Absence absenceOf(const PosixError& error) {
  switch (error.code()) {
    case ENOENT:
      return Absence::missing;
    case ELOOP:
    case ENOTDIR:
      return Absence::notAFolder;
    case EPERM:
      return Absence::ownedByAnother;
    default:
      return Absence::unreadable;
  }
}

Result homeTrash(const DirectoryHandle& home, std::uint32_t user) {
  auto trash = home.openFolder(".Trash");
  if (!trash) return std::unexpected(absenceOf(trash.error()));
  const auto status = (*trash)->status();
  if (!status) return std::unexpected(Absence::unreadable);
  if (status->owner != user) return std::unexpected(Absence::ownedByAnother);
  return *trash;
}

Result volumeTrash(const DirectoryHandle& disk, std::uint32_t trustedOwner, std::uint32_t user, bool create) {
  const auto trashes = disk.openOrMakeOwnedFolder(
      ".Trashes", create ? std::optional<std::uint16_t>(volumeTrashesMode) : std::nullopt, trustedOwner);
  if (!trashes) return std::unexpected(absenceOf(trashes.error()));
  // Anyone who may write in .Trashes could swap an account's folder, unless the sticky
  // bit keeps them to their own entries.
  const auto status = (*trashes)->status();
  if (!status) return std::unexpected(Absence::unreadable);
  if ((status->mode & 022) != 0 && (status->mode & S_ISVTX) == 0) return std::unexpected(Absence::sharedFolderUnsafe);
  auto own = (*trashes)->openOrMakeOwnedFolder(
      std::to_string(user), create ? std::optional<std::uint16_t>(accountTrashMode) : std::nullopt, user);
  if (!own) return std::unexpected(absenceOf(own.error()));
  return *own;
}

}  // namespace

Result trashFolder(const std::shared_ptr<platform::FileSystem>& fileSystem, const std::string& homeDirectory,
                   const std::string& disk, std::uint32_t trustedOwner, std::uint32_t user, bool create) {
  const auto home = DirectoryHandle::openResolvedPath(fileSystem, homeDirectory);
  if (!home) return std::unexpected(Absence::homeNotFound);
  const auto volume = DirectoryHandle::openResolvedPath(fileSystem, disk);
  // When the volumes cannot be compared, the home Trash is the safe answer: it is never made.
  if (!volume || sameDevice(**home, **volume).value_or(true)) return homeTrash(**home, user);
  return volumeTrash(**volume, trustedOwner, user, create);
}

}  // namespace vantle::AccountTrash
