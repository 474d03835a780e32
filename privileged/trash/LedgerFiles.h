#pragma once

// The file calls the helper ledger makes to replace its file, behind one narrow seam so
// that tests can make any one of them fail (a full disk, a failed rename, a failed
// set-aside). The system implementation forwards each call to the platform layer and
// keeps no state, so one instance may be shared by every ledger and thread.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/posix/Posix.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle {

class LedgerFiles {
 public:
  virtual ~LedgerFiles() = default;

  // The folder at an absolute path, walked from the root without following any link.
  [[nodiscard]] virtual platform::PosixResult<DirectoryHandle::Pointer> openFolder(const std::string& path);
  // Opens name in the folder for writing: created with mode 0o600 when missing,
  // truncated when present, never through a link.
  [[nodiscard]] virtual platform::PosixResult<platform::UniqueFd> openForWriting(const DirectoryHandle& folder,
                                                                                const std::string& name);
  [[nodiscard]] virtual platform::PosixResult<void> write(platform::BorrowedFd fd, std::span<const std::byte> bytes);
  [[nodiscard]] virtual platform::PosixResult<void> changeMode(platform::BorrowedFd fd, mode_t mode);
  [[nodiscard]] virtual platform::PosixResult<void> truncate(platform::BorrowedFd fd);
  // Renames from over to inside one folder, replacing what is there.
  [[nodiscard]] virtual platform::PosixResult<void> replace(const DirectoryHandle& folder, const std::string& from,
                                                            const std::string& to);
  // Makes the folder's entries (a rename into it) durable.
  [[nodiscard]] virtual bool flushFolder(const DirectoryHandle& folder);
  // Renames a file that does not decode beside itself (DamagedFile::setAside).
  [[nodiscard]] virtual platform::PosixResult<std::string> setAside(const std::string& path);
  // The UUID text of the volume holding a folder; absent when it cannot be learned.
  [[nodiscard]] virtual std::optional<std::string> volumeOf(const DirectoryHandle& folder);

  // The calls as the platform makes them.
  [[nodiscard]] static std::shared_ptr<LedgerFiles> system();
};

}  // namespace vantle
