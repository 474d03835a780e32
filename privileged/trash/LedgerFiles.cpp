/*
 * Does the file work of replacing a ledger through open handles: names are resolved against a
 * folder's descriptor, and bytes, mode and length are changed through a file's descriptor.
 */
#include "privileged/trash/LedgerFiles.h"

#include <fcntl.h>

#include "privileged/files/DamagedFile.h"
#include "privileged/files/DriveFlush.h"

namespace vantle {

namespace Posix = platform::Posix;
using platform::PosixResult;

PosixResult<DirectoryHandle::Pointer> LedgerFiles::openFolder(const std::string& path) {
  return DirectoryHandle::openPath(path);
}

PosixResult<platform::UniqueFd> LedgerFiles::openForWriting(const DirectoryHandle& folder, const std::string& name) {
  // O_NOFOLLOW makes a link at this name fail the open instead of having its target emptied. The
  // mode 0600 counts only on creation; an existing file keeps its own.
  return Posix::openAt(folder.descriptor(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
}

PosixResult<void> LedgerFiles::write(platform::BorrowedFd fd, std::span<const std::byte> bytes) {
  return Posix::writeAll(fd, bytes);
}

PosixResult<void> LedgerFiles::changeMode(platform::BorrowedFd fd, mode_t mode) { return Posix::changeMode(fd, mode); }

PosixResult<void> LedgerFiles::truncate(platform::BorrowedFd fd) { return Posix::truncate(fd, 0); }

PosixResult<void> LedgerFiles::replace(const DirectoryHandle& folder, const std::string& from, const std::string& to) {
  // The same descriptor serves both names, so the rename stays within one folder.
  return Posix::renameReplacing(folder.descriptor(), from, folder.descriptor(), to);
}

bool LedgerFiles::flushFolder(const DirectoryHandle& folder) { return DriveFlush::flushFolder(folder.descriptor()); }

PosixResult<std::string> LedgerFiles::setAside(const std::string& path) { return DamagedFile::setAside(path); }

std::optional<std::string> LedgerFiles::volumeOf(const DirectoryHandle& folder) {
  // Three lookups in a chain, folder to path to mount point to UUID; a failure in either of the
  // first two ends it with nullopt.
  const auto where = folder.currentPath();
  if (!where) return std::nullopt;
  const auto mount = Posix::mountPoint(*where);
  if (!mount) return std::nullopt;
  return Posix::volumeUuid(*mount);
}

std::shared_ptr<LedgerFiles> LedgerFiles::system() {
  // Built once, on the first call, even when threads race; later calls return the same instance.
  static const auto files = std::make_shared<LedgerFiles>();
  return files;
}

}  // namespace vantle
