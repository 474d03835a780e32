/*
 * Reads a regular file into a string, in chunks of up to 16384 bytes.
 */
#include "platform/finder/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <span>

#include "platform/posix/Posix.h"

namespace vantle::platform::SmallFile {

std::optional<std::string> read(const std::string& path, std::size_t maximumBytes) {
  PosixResult<UniqueFd> fd = Posix::open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  PosixResult<Posix::Status> status = Posix::statFd(fd->borrow());
  // Checked on the open descriptor, so the file tested is the file read even if the path is
  // replaced meanwhile.
  if (!status || !S_ISREG(status->mode)) return std::nullopt;

  std::string contents;
  char buffer[16384];
  for (;;) {
    PosixResult<std::size_t> count = Posix::readOnce(fd->borrow(), std::as_writable_bytes(std::span(buffer)));
    if (!count) return std::nullopt;
    if (*count == 0) return contents;
    // Tested before appending; a file of exactly maximumBytes still passes.
    if (contents.size() + *count > maximumBytes) return std::nullopt;
    contents.append(buffer, *count);
  }
}

}  // namespace vantle::platform::SmallFile
