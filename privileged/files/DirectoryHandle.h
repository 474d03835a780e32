#pragma once

// An open, search-only, close-on-exec folder descriptor with the path by which it was
// reached. Shared: the descriptor closes when the last owner lets go. Every operation
// is one system call on the descriptor, so a handle may be used from any thread.
// The path is descriptive only; nothing is ever opened through it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/Posix.h"

namespace vantle {

class DirectoryHandle {
 public:
  using Pointer = std::shared_ptr<const DirectoryHandle>;

  // Walks from "/" one component at a time without following any link, the last
  // included; at most two descriptors are open during the walk. The text's components
  // are not judged here. A text with no components gives the root.
  [[nodiscard]] static platform::PosixResult<Pointer> openPath(std::string_view path);
  // realpath first, then openPath of the resolved text, which becomes the path.
  [[nodiscard]] static platform::PosixResult<Pointer> openResolvedPath(std::string_view path);

  // A child folder, not following a link; null when it cannot be opened.
  [[nodiscard]] Pointer openFolder(const std::string& name) const;
  // The child folder, made first (0o700, then the owner, then the mode) when a mode is
  // given, accepted only when it is a folder owned by owner; null otherwise. The mode of
  // an existing folder is not checked.
  [[nodiscard]] Pointer openOrMakeOwnedFolder(const std::string& name, std::optional<std::uint16_t> mode,
                                              std::uint32_t owner) const;
  // The status of an entry, a link not followed.
  [[nodiscard]] std::optional<platform::Posix::Status> statEntry(const std::string& name) const;
  // Where the folder is now, invalid UTF-8 replaced.
  [[nodiscard]] std::optional<std::string> currentPath() const;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] platform::BorrowedFd descriptor() const { return fd_.borrow(); }

  // Whether a name names one entry of a folder: not empty, no "/", not "." or "..".
  // Every operation that takes a name refuses any other (EINVAL, or null), since a
  // longer name would be walked by the kernel through links the walk never checked.
  [[nodiscard]] static bool isEntryName(std::string_view name);

  // The path of a child: "/" and the name under the root, "<path>/<name>" elsewhere.
  [[nodiscard]] std::string childPath(std::string_view name) const;

  DirectoryHandle(std::string path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

 private:
  std::string path_;
  platform::UniqueFd fd_;
};

}  // namespace vantle
