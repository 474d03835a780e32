#include "privileged/files/DriveFlush.h"

#include <fcntl.h>

#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle::DriveFlush {

namespace Posix = platform::Posix;

bool flushFile(const std::string& path) {
  auto fd = Posix::open(path, O_RDONLY | O_NOFOLLOW);
  if (!fd || !Posix::fullSync(fd->borrow())) return false;
  const std::string parent = platform::PathText::deletingLastPathComponent(path);
  auto folder = Posix::open(parent.empty() ? std::string(".") : parent, O_RDONLY | O_DIRECTORY);
  return folder && Posix::fullSync(folder->borrow());
}

bool flushDescriptor(platform::BorrowedFd fd) { return Posix::barrierSync(fd) || Posix::fullSync(fd); }

bool flushFolder(platform::BorrowedFd folder) {
  // A search-only descriptor cannot be synced; reopen the same folder for reading.
  auto readable = Posix::openAt(folder, ".", O_RDONLY | O_DIRECTORY);
  return readable && Posix::fullSync(readable->borrow());
}

}  // namespace vantle::DriveFlush
