/*
 * Chains flushes by short circuit: the full form is tried only after the data form failed, and a
 * folder is flushed only once the file's own bytes were.
 */
#include "privileged/files/DriveFlush.h"

namespace vantle::DriveFlush {

using platform::FlushForm;

bool flushDescriptor(platform::FileSystem& fileSystem, platform::BorrowedFd fd) {
  return fileSystem.flushFile(fd, FlushForm::data) || fileSystem.flushFile(fd, FlushForm::full);
}

bool flushFile(const DirectoryHandle& folder, platform::BorrowedFd file) {
  return folder.fileSystem().flushFile(file, FlushForm::full) && flushFolder(folder);
}

bool flushFolder(const DirectoryHandle& folder) {
  return folder.fileSystem().flushFolder(folder.descriptor()).has_value();
}

}  // namespace vantle::DriveFlush
