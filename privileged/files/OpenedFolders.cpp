/*
 * Walks a path one entry at a time, reusing a held descriptor where the entry's present identity
 * and the path so far both match, and opening and holding the folder otherwise. Paths not in plain
 * form go straight to DirectoryHandle and leave nothing held. The lock guards the map and the root
 * but is free during file system calls, so threads may open the same folder twice; the first one
 * stored stays.
 */
#include "privileged/files/OpenedFolders.h"

#include <sys/stat.h>

#include "privileged/base/PathComponents.h"

namespace vantle {

using platform::Follow;
using platform::PosixResult;

PosixResult<DirectoryHandle::Pointer> OpenedFolders::openPath(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                              std::string_view path) {
  // A held folder is named by the path it was reached by; a text spelled otherwise ("//",
  // a final "/") is walked as it stands.
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  std::string plain;
  for (const std::string_view piece : pieces) {
    plain += '/';
    plain += piece;
  }
  // An empty rebuild stands for the root. "/a//b/" is rebuilt as "/a/b", differs from the text and
  // takes the uncached walk, so the handle keeps the path as it was spelled.
  if ((plain.empty() ? std::string_view("/") : std::string_view(plain)) != path) {
    return DirectoryHandle::openPath(fileSystem, path);
  }

  DirectoryHandle::Pointer current;
  {
    const std::lock_guard lock(lock_);
    // A held root serves only the file system it was opened through; a request with another one
    // opens its own below and does not replace it.
    if (root_ && &root_->fileSystem() == fileSystem.get()) current = root_;
  }
  if (!current) {
    auto root = DirectoryHandle::openPath(fileSystem, "/");
    if (!root) return root;
    current = std::move(*root);
    const std::lock_guard lock(lock_);
    // Another thread may have stored a root while this one was opening its own; the walk then goes
    // on with its own, which is just as valid.
    if (!root_) root_ = current;
  }
  for (const std::string_view piece : pieces) {
    const std::string name(piece);
    // The entry as it is now: a folder held by this identity and text goes on from there.
    if (DirectoryHandle::checkEntryName(name)) {
      const auto status = current->fileSystem().statusAt(current->descriptor(), name, Follow::no);
      if (status && S_ISDIR(status->mode)) {
        // A failed status, a link or a folder of another file system falls through to the plain
        // open, which then gives the result or the error.
        if (auto held = heldAs(*status, current->childPath(name)); held && &held->fileSystem() == fileSystem.get()) {
          current = std::move(held);
          continue;
        }
      }
    }
    auto next = current->openFolder(name);
    if (!next) return next;
    hold(*next);
    current = std::move(*next);
  }
  return current;
}

DirectoryHandle::Pointer OpenedFolders::heldAs(const platform::FileStatus& status, const std::string& path) const {
  const std::lock_guard lock(lock_);
  const auto it = held_.find({status.device, status.inode});
  // One folder can be reached by two paths, through a bind mount for instance. Handing out the
  // handle of the other path would give the caller a path it did not walk.
  if (it == held_.end() || it->second->path() != path) return nullptr;
  return it->second;
}

void OpenedFolders::hold(const DirectoryHandle::Pointer& folder) {
  // Asked of the descriptor and not the entry, so the key belongs to the folder actually opened.
  // If it fails, the folder is just not held and the walk goes on.
  const auto status = folder->status();
  if (!status) return;
  const std::lock_guard lock(lock_);
  // try_emplace leaves an existing holder of the identity in place, even one under another path.
  // Nothing is evicted: with 256 held, later folders are opened on each walk.
  if (held_.size() < heldLimit) held_.try_emplace({status->device, status->inode}, folder);
}

std::size_t OpenedFolders::heldCount() const {
  const std::lock_guard lock(lock_);
  return held_.size();
}

}  // namespace vantle
