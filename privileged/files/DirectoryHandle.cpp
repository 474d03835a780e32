/*
 * Opens folders relative to descriptors already held and wraps each one in a handle that carries
 * its file system and path along. A walk starts at the root and trades one descriptor for the
 * next, while openFolder takes a single step from an existing handle. openResolvedPath lets the
 * file system resolve links first and then runs the strict walk on the result. Failures come back
 * as errors, with no handle made.
 */
#include "privileged/files/DirectoryHandle.h"

#include <sys/stat.h>

#include "platform/text/Text.h"
#include "privileged/base/PathComponents.h"

namespace vantle {

using platform::FileStatus;
using platform::Follow;
using platform::PosixError;
using platform::PosixResult;

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                                std::string_view path, const FolderCheck& check) {
  platform::FileSystem& fs = *fileSystem;
  // Judges the opened descriptor and not the name, so the folder that was judged is the very one
  // the walk goes on from. Without a check the status call is skipped.
  const auto accepted = [&](const platform::UniqueFd& fd) -> PosixResult<void> {
    if (!check) return {};
    auto status = fs.status(fd.borrow());
    if (!status) return std::unexpected(status.error());
    if (!check(*status)) return std::unexpected(PosixError(EPERM));
    return {};
  };

  auto current = fs.openFolderAt(platform::workingFolder(), "/", Follow::yes);
  if (!current) return std::unexpected(current.error());
  if (auto ok = accepted(*current); !ok) return std::unexpected(ok.error());
  for (const std::string_view piece : PathComponents::pieces(path)) {
    // Checked before the open, so a ".." component would end the walk with EINVAL instead of
    // climbing back out of the folder reached so far.
    if (auto name = checkEntryName(piece); !name) return std::unexpected(name.error());
    // The previous descriptor closes as it is replaced, whatever the outcome.
    auto next = fs.openFolderAt(current->borrow(), std::string(piece), Follow::no);
    if (!next) return std::unexpected(next.error());
    *current = std::move(*next);
    if (auto ok = accepted(*current); !ok) return std::unexpected(ok.error());
  }
  // The path kept is the caller's text as given, extra slashes included; childPath and the lookups
  // in OpenedFolders build on it.
  return std::make_shared<const DirectoryHandle>(Opened{}, std::move(fileSystem), std::string(path),
                                                 std::move(*current));
}

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openResolvedPath(
    std::shared_ptr<platform::FileSystem> fileSystem, std::string_view path) {
  auto resolved = fileSystem->realPath(std::string(path));
  if (!resolved) return std::unexpected(resolved.error());
  // A component replaced by a link after the resolution makes this walk fail, because it follows
  // none.
  return openPath(std::move(fileSystem), *resolved);
}

bool DirectoryHandle::isEntryName(std::string_view name) {
  // Only the whole names "." and ".." are turned down, so "..data" passes while "a/b" does not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

PosixResult<void> DirectoryHandle::checkEntryName(std::string_view name) {
  if (!isEntryName(name)) return std::unexpected(PosixError(EINVAL));
  if (!platform::Text::isValidUtf8(name)) return std::unexpected(PosixError(EILSEQ));
  return {};
}

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openFolder(const std::string& name) const {
  if (auto ok = checkEntryName(name); !ok) return std::unexpected(ok.error());
  auto fd = fileSystem_->openFolderAt(descriptor(), name, Follow::no);
  if (!fd) return std::unexpected(fd.error());
  return std::make_shared<const DirectoryHandle>(Opened{}, fileSystem_, childPath(name), std::move(*fd));
}

PosixResult<DirectoryHandle::Pointer> DirectoryHandle::openOrMakeOwnedFolder(const std::string& name,
                                                                             std::optional<std::uint16_t> mode,
                                                                             std::uint32_t owner) const {
  if (auto ok = checkEntryName(name); !ok) return std::unexpected(ok.error());
  // Stands for "nothing opened yet": the error makes the later test open the folder unless the
  // branch below has filled it.
  PosixResult<Pointer> folder = std::unexpected(PosixError(ENOENT));
  // Made with 0700 so that other users are kept out until the owner is set; the wanted mode, which
  // may be wider, comes last. Both changes go through the opened descriptor, so they cannot land
  // on an entry swapped in under the name.
  if (mode && fileSystem_->makeFolderAt(descriptor(), name, 0700)) {
    folder = openFolder(name);
    if (folder) {
      // Results ignored on purpose: the owner check below decides.
      (void)fileSystem_->changeOwner((*folder)->descriptor(), owner, static_cast<gid_t>(-1));
      (void)fileSystem_->changeMode((*folder)->descriptor(), *mode);
    }
  }
  // Reached when no mode was given, when the making failed (as it does for a name already taken),
  // or when the new folder could not be opened. The error of this attempt is the one the caller
  // sees.
  if (!folder) folder = openFolder(name);
  if (!folder) return folder;

  // Read from the descriptor, and read again even for a folder just made, since this is where a
  // failed change of owner shows up.
  auto status = (*folder)->status();
  if (!status) return std::unexpected(status.error());
  if (!S_ISDIR(status->mode)) return std::unexpected(PosixError(ENOTDIR));
  if (status->owner != owner) return std::unexpected(PosixError(EPERM));
  return folder;
}

PosixResult<FileStatus> DirectoryHandle::statEntry(const std::string& name) const {
  if (auto ok = checkEntryName(name); !ok) return std::unexpected(ok.error());
  return fileSystem_->statusAt(descriptor(), name, Follow::no);
}

PosixResult<FileStatus> DirectoryHandle::status() const { return fileSystem_->status(descriptor()); }

std::optional<std::string> DirectoryHandle::currentPath() const {
  auto raw = fileSystem_->currentPath(descriptor());
  if (!raw) return std::nullopt;
  return platform::Text::decodeUtf8(*raw);
}

std::string DirectoryHandle::childPath(std::string_view name) const { return PathComponents::childPath(path_, name); }

}  // namespace vantle
