/*
 * Finds an account's Trash, and on request makes the one on a volume. trashFolder resolves the
 * home folder, compares its device with the disk's, and goes to the home Trash or the volume
 * Trash. Both routes walk down through open folder handles and check ownership before returning
 * one.
 */
#include "privileged/trash/AccountTrash.h"

#include <sys/stat.h>

#include "platform/posix/Posix.h"

namespace vantle::AccountTrash {

namespace Posix = platform::Posix;

std::optional<std::string> mountPoint(const std::string& path) { return Posix::mountPoint(path); }

std::optional<bool> sameDevice(const std::string& a, const std::string& b) {
  const auto first = Posix::statPath(a, Posix::Follow::yes);
  if (!first) return std::nullopt;
  const auto second = Posix::statPath(b, Posix::Follow::yes);
  if (!second) return std::nullopt;
  // Two paths can look unrelated and still share a device, so the device numbers decide, not the
  // text.
  return first->device == second->device;
}

const std::string& systemDisk() {
  static const std::string disk = mountPoint("/private/var/db").value_or("/");
  return disk;
}

namespace {

DirectoryHandle::Pointer homeTrash(const std::string& home, std::uint32_t user) {
  const auto folder = DirectoryHandle::openPath(home);
  if (!folder) return nullptr;
  auto trash = (*folder)->openFolder(".Trash");
  if (!trash) return nullptr;
  // Read through the open descriptor, so the owner checked is that of the very folder returned,
  // even if the name is replaced meanwhile.
  const auto status = Posix::statFd(trash->descriptor());
  if (!status || status->owner != user) return nullptr;
  return trash;
}

DirectoryHandle::Pointer volumeTrash(const std::string& disk, std::uint32_t trustedOwner, std::uint32_t user,
                                     bool create) {
  const auto resolved = Posix::realPath(disk);
  if (!resolved) return nullptr;
  const auto root = DirectoryHandle::openPath(*resolved);
  if (!root) return nullptr;
  // Without create the mode is absent, so a missing folder is not made.
  const auto trashes = (*root)->openOrMakeOwnedFolder(
      ".Trashes", create ? std::optional<std::uint16_t>(volumeTrashesMode) : std::nullopt, trustedOwner);
  if (!trashes) return nullptr;
  // Anyone who may write in .Trashes could swap an account's folder, unless the sticky
  // bit keeps them to their own entries.
  const auto status = Posix::statFd(trashes->descriptor());
  // 022 covers writing by group and others. Mode 0777 is refused, 01777 passes through its sticky
  // bit, and 01311 passes because neither write bit is set.
  if (!status || ((status->mode & 022) != 0 && (status->mode & S_ISVTX) == 0)) return nullptr;
  // The folder is named by the decimal user id: user 501 gets .Trashes/501.
  return trashes->openOrMakeOwnedFolder(std::to_string(user),
                                        create ? std::optional<std::uint16_t>(accountTrashMode) : std::nullopt, user);
}

}  // namespace

DirectoryHandle::Pointer trashFolder(const std::string& homeDirectory, const std::string& disk,
                                     std::uint32_t trustedOwner, std::uint32_t user, bool create) {
  const auto home = Posix::realPath(homeDirectory);
  if (!home) return nullptr;
  // When the volumes cannot be compared, the home Trash is the safe answer: it is never made.
  if (sameDevice(*home, disk).value_or(true)) return homeTrash(*home, user);
  // Reached only when both devices were read and differ.
  return volumeTrash(disk, trustedOwner, user, create);
}

}  // namespace vantle::AccountTrash
