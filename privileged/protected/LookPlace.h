#pragma once

// Where a look into folders reads: one entry of an open folder, or the root folder itself.
// Looks are asked about path texts; a place resolves the folder holding the entry once (its
// links followed, as a lookup of the path would) and opens it from the root without
// following links, so that the entry and everything below it is read relative to open
// descriptors. Read-only: nothing here changes the file system. Immutable and usable from
// any thread; every failure is a PosixError value.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle::ProtectedData {

// ENOENT, ENOTDIR and ELOOP: there is nothing to read, as opposed to a failure to read it.
[[nodiscard]] bool isMissing(const platform::PosixError& error);

class LookPlace {
 public:
  // A folder a look is to read, with the status it was judged by: device and inode of the
  // folder itself, a final link followed when the look asked for that.
  struct ReadableFolder;

  // The entry the path names. EINVAL for a path that is not absolute; EILSEQ where a
  // folder on the way does not have a UTF-8 name (the helper names no such folder).
  [[nodiscard]] static platform::PosixResult<LookPlace> of(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                           std::string_view path);
  // The entry called name in an open folder; the name is an entry name, checked on use.
  [[nodiscard]] static LookPlace in(DirectoryHandle::Pointer folder, std::string name);
  // The same entry with its own status (a link not followed) read already through that
  // folder, by whoever judged it: status answers from it, and asks again only to follow a
  // link. Nothing else changes: the entry is still opened and listed by name, never
  // following a link.
  [[nodiscard]] static LookPlace in(DirectoryHandle::Pointer folder, std::string name, platform::FileStatus judged);

  // stat (follow yes) or lstat (follow no) of the entry; the judged status where there is
  // one and it answers the same.
  [[nodiscard]] platform::PosixResult<platform::FileStatus> status(platform::Follow follow) const;
  // The folder to read here: none when nothing is there or it is no folder (missing
  // entries, links with follow no, files); an error when its status cannot be read.
  [[nodiscard]] platform::PosixResult<std::optional<ReadableFolder>> folder(platform::Follow follow) const;
  // The folder's entries, a final link not followed (ELOOP); tooMany past limit entries.
  [[nodiscard]] platform::PosixResult<platform::FolderListing> list(std::size_t limit) const;
  // The entry itself opened as a folder, a final link followed, as the lookup of a path
  // through it would.
  [[nodiscard]] platform::PosixResult<DirectoryHandle::Pointer> open() const;
  // The place a final link leads to, found through realpath of the whole path.
  [[nodiscard]] platform::PosixResult<LookPlace> followed() const;

  // The path of the entry, for descriptions and for the few path-text questions a look asks.
  [[nodiscard]] std::string path() const;
  // The entry's own name as stored; empty for the root.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const DirectoryHandle::Pointer& holder() const { return holder_; }

 private:
  LookPlace(DirectoryHandle::Pointer holder, std::string name, std::optional<platform::FileStatus> judged = {})
      : holder_(std::move(holder)), name_(std::move(name)), judged_(std::move(judged)) {}

  DirectoryHandle::Pointer holder_;  // the open folder the entry is in (the root itself when name_ is empty)
  std::string name_;
  std::optional<platform::FileStatus> judged_;  // the entry's own status, a link not followed
};

struct LookPlace::ReadableFolder {
  LookPlace place;  // where its entries are listed: never a link
  platform::FileStatus status;
};

// The entries of one folder named one at a time: the folder is opened once, on the first
// entry asked for, so a look that never goes below the folder opens nothing more. A look
// that reads the folder itself as well reads the same opened folder (opened).
class LookChildren {
 public:
  explicit LookChildren(const LookPlace& folder) : folder_(folder) {}
  [[nodiscard]] platform::PosixResult<LookPlace> of(std::string name);
  // The folder itself, as LookPlace::open gives it, opened once for this and every child.
  [[nodiscard]] const platform::PosixResult<DirectoryHandle::Pointer>& opened();

 private:
  const LookPlace& folder_;
  std::optional<platform::PosixResult<DirectoryHandle::Pointer>> opened_;
};

}  // namespace vantle::ProtectedData
