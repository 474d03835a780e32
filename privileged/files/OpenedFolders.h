#pragma once

// The folders one request opened on its walks from "/", held by their identity (device and
// inode), so that a later walk of the same request goes on from a descriptor it holds
// instead of opening that folder again. Every step of a walk still names its entry in the
// folder before it without following a link: a held folder is taken only when the entry
// names, at that moment, a folder of that very identity, reached by the same text; a link
// or another folder swapped in meanwhile is opened as a fresh walk would open it, and fails
// the same way. Holding the descriptor keeps its identity from being given to another
// folder. Made per request and let go with it; usable from any thread (one lock, held only
// for one lookup or insertion).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"

namespace vantle {

class OpenedFolders {
 public:
  // At most this many folders are held; past it, walks open what they do not hold.
  static constexpr std::size_t heldLimit = 256;

  // DirectoryHandle::openPath without a folder check, its outcomes and errors alike.
  [[nodiscard]] platform::PosixResult<DirectoryHandle::Pointer> openPath(
      const std::shared_ptr<platform::FileSystem>& fileSystem, std::string_view path);

  [[nodiscard]] std::size_t heldCount() const;

 private:
  using Identity = std::pair<std::int64_t, std::uint64_t>;

  [[nodiscard]] DirectoryHandle::Pointer heldAs(const platform::FileStatus& status, const std::string& path) const;
  void hold(const DirectoryHandle::Pointer& folder);

  mutable std::mutex lock_;
  std::map<Identity, DirectoryHandle::Pointer> held_;
  DirectoryHandle::Pointer root_;
};

}  // namespace vantle
