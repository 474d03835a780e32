/*
 * Judges a folder from a status already taken, without touching the disk, and returns the error of
 * the first test that fails.
 */
#include "privileged/files/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>

namespace vantle::PrivateFolder {

platform::PosixResult<void> check(const platform::FileStatus& status, std::uint32_t owner) {
  if (S_ISLNK(status.mode)) return std::unexpected(platform::PosixError(ELOOP));
  if (!S_ISDIR(status.mode)) return std::unexpected(platform::PosixError(ENOTDIR));
  // Mode 0750 fails, since 0750 & 077 leaves 050; 0700 passes.
  if (status.owner != owner || (status.mode & 077) != 0) return std::unexpected(platform::PosixError(EPERM));
  return {};
}

}  // namespace vantle::PrivateFolder
