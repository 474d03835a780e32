#include "platform/finder/FinderSyncController.h"

#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle::platform {

bool FinderSyncController::watches(const std::string& itemPath) const {
  // The item itself may be a link; where it lies is decided by its folder.
  const PosixResult<std::string> folder = Posix::realPath(PathText::deletingLastPathComponent(itemPath));
  if (!folder) return false;
  const std::string item = PathText::appendingPathComponent(*folder, PathText::lastPathComponent(itemPath));
  const std::optional<std::string> itemVolume = Posix::mountPoint(item);
  if (!itemVolume) return false;

  for (const std::string& directory : directories_) {
    const PosixResult<std::string> watched = Posix::realPath(directory);
    if (!watched || !PathText::isInside(item, *watched)) continue;
    if (Posix::mountPoint(*watched) == itemVolume) return true;
  }
  return false;
}

}  // namespace vantle::platform
