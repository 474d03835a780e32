/*
 * Reads one entry of a folder relative to an open descriptor of that folder, so a path text is
 * resolved once and not looked up again for each question. Building a place resolves the parents
 * only, which leaves a final link visible as a link. Where a link is to be followed, the whole
 * path is resolved and a new place is built from the result. An empty name stands for the holder
 * itself, and each reading method handles that case first.
 */
#include "privileged/protected/LookPlace.h"

#include <sys/stat.h>

#include "privileged/base/PathComponents.h"

namespace vantle::ProtectedData {

using platform::FileStatus;
using platform::Follow;
using platform::PosixError;
using platform::PosixResult;

bool isMissing(const PosixError& error) {
  return error.code() == ENOENT || error.code() == ENOTDIR || error.code() == ELOOP;
}

PosixResult<LookPlace> LookPlace::of(const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(PosixError(EINVAL));
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  if (pieces.empty()) {
    auto root = DirectoryHandle::openPath(fileSystem, "/");
    if (!root) return std::unexpected(root.error());
    return LookPlace(std::move(*root), {});
  }
  const std::string_view last = pieces.back();
  // A dot name cannot serve as an entry name beside its parent, so the whole path is resolved and
  // the result split again.
  if (last == "." || last == "..") {
    // The entry is a folder reached through its parents; realpath names it plainly.
    auto resolved = fileSystem->realPath(std::string(path));
    if (!resolved) return std::unexpected(resolved.error());
    // Ends the recursion: a result that still ended in a dot name would send this method into
    // itself again.
    if (resolved->ends_with("/.") || resolved->ends_with("/..")) return std::unexpected(PosixError(EINVAL));
    return of(fileSystem, *resolved);
  }
  // Joins all pieces but the last: "/a/b/c" gives the parent "/a/b" and the name "c", while "/a"
  // keeps the parent "/".
  std::string parent = "/";
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i > 0) parent += '/';
    parent += pieces[i];
  }
  auto resolvedParent = fileSystem->realPath(parent);
  if (!resolvedParent) return std::unexpected(resolvedParent.error());
  auto holder = DirectoryHandle::openPath(fileSystem, *resolvedParent);
  if (!holder) return std::unexpected(holder.error());
  return LookPlace(std::move(*holder), std::string(last));
}

LookPlace LookPlace::in(DirectoryHandle::Pointer folder, std::string name) {
  return LookPlace(std::move(folder), std::move(name));
}

LookPlace LookPlace::in(DirectoryHandle::Pointer folder, std::string name, FileStatus judged) {
  return LookPlace(std::move(folder), std::move(name), std::move(judged));
}

PosixResult<FileStatus> LookPlace::status(Follow follow) const {
  if (name_.empty()) return holder_->status();
  // in() takes names unchecked, so the check has to come before the name reaches a call on the
  // descriptor.
  if (auto ok = DirectoryHandle::checkEntryName(name_); !ok) return std::unexpected(ok.error());
  // Only a link answers stat and lstat differently.
  if (judged_ && (follow == Follow::no || !S_ISLNK(judged_->mode))) return *judged_;
  return holder_->fileSystem().statusAt(holder_->descriptor(), name_, follow);
}

PosixResult<std::optional<LookPlace::ReadableFolder>> LookPlace::folder(Follow follow) const {
  // The entry's own status comes first, since it tells a link from a folder and can be answered by
  // the judged status without a call.
  auto own = status(Follow::no);
  if (!own) {
    if (isMissing(own.error())) return std::nullopt;
    return std::unexpected(own.error());
  }
  if (follow == Follow::yes && S_ISLNK(own->mode)) {
    auto target = followed();
    if (!target) {
      if (isMissing(target.error())) return std::nullopt;  // a dangling link or a loop, as stat finds them
      return std::unexpected(target.error());
    }
    // The target was just resolved, so it is asked without following: a link put there meanwhile
    // is no folder and gives none.
    auto targetStatus = target->status(Follow::no);
    if (!targetStatus) {
      if (isMissing(targetStatus.error())) return std::nullopt;
      return std::unexpected(targetStatus.error());
    }
    if (!S_ISDIR(targetStatus->mode)) return std::nullopt;
    return ReadableFolder{std::move(*target), *targetStatus};
  }
  if (!S_ISDIR(own->mode)) return std::nullopt;
  return ReadableFolder{*this, *own};
}

PosixResult<platform::FolderListing> LookPlace::list(std::size_t limit) const {
  if (name_.empty()) return holder_->fileSystem().listFolder(holder_->descriptor(), ".", limit);
  if (auto ok = DirectoryHandle::checkEntryName(name_); !ok) return std::unexpected(ok.error());
  return holder_->fileSystem().listFolder(holder_->descriptor(), name_, limit);
}

PosixResult<DirectoryHandle::Pointer> LookPlace::open() const {
  if (name_.empty()) return holder_;
  auto opened = holder_->openFolder(name_);
  // Only ELOOP, the sign of a final link, leads on to resolving the path; success and other errors
  // are returned as they are.
  if (opened || opened.error().code() != ELOOP) return opened;
  auto target = followed();
  if (!target) return std::unexpected(target.error());
  // A link to "/" leads to a place without a name, whose holder is the folder asked for.
  if (target->name_.empty()) return target->holder_;
  // Opened without following anything: a link that appears meanwhile fails with ELOOP.
  return target->holder_->openFolder(target->name_);
}

PosixResult<LookPlace> LookPlace::followed() const {
  auto resolved = holder_->fileSystem().realPath(path());
  if (!resolved) return std::unexpected(resolved.error());
  return of(holder_->sharedFileSystem(), *resolved);
}

std::string LookPlace::path() const { return name_.empty() ? holder_->path() : holder_->childPath(name_); }

const PosixResult<DirectoryHandle::Pointer>& LookChildren::opened() {
  // A failed open is kept like a successful one, so later children get the same error without
  // another try. The place is held by reference and must outlive this object.
  if (!opened_) opened_ = folder_.open();
  return *opened_;
}

PosixResult<LookPlace> LookChildren::of(std::string name) {
  const auto& folder = opened();
  if (!folder) return std::unexpected(folder.error());
  return LookPlace::in(*folder, std::move(name));
}

}  // namespace vantle::ProtectedData
