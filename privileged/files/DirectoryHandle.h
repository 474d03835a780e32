#pragma once

// An open, search-only, close-on-exec folder descriptor with the path by which it was
// reached and the file system it was opened through; every folder and item reached from
// it uses the same file system. Shared: the descriptor closes when the last owner lets go.
// Every operation is one or two system calls on the descriptor, so a handle may be used
// from any thread. The path is descriptive only; nothing is ever opened through it.
//
// A name given to an operation must be one entry name (isEntryName): not empty, no "/",
// no NUL, not "." or "..". Any other is refused (EINVAL), since a longer name would be
// walked by the kernel through links the walk never checked. A name or component whose
// bytes are not UTF-8 is refused too (EILSEQ): the helper acts only on the entry whose
// bytes were named, never on one whose decoded text looks the same.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/FileSystem.h"

namespace vantle {

class DirectoryHandle {
 public:
  using Pointer = std::shared_ptr<const DirectoryHandle>;
  // Judges each folder of a walk, the root first, from the status of the descriptor
  // just opened; a folder it turns down ends the walk with EPERM.
  using FolderCheck = std::function<bool(const platform::FileStatus& folder)>;

  // Walks from "/" one component at a time without following any link, the last
  // included (ELOOP); at most two descriptors are open during the walk. The text's
  // components are not judged here beyond being entry names in UTF-8. A text with no
  // components gives the root.
  [[nodiscard]] static platform::PosixResult<Pointer> openPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                               std::string_view path,
                                                               const FolderCheck& check = {});
  // realpath first, then openPath of the resolved text, which becomes the path.
  [[nodiscard]] static platform::PosixResult<Pointer> openResolvedPath(
      std::shared_ptr<platform::FileSystem> fileSystem, std::string_view path);

  // A child folder, not following a link.
  [[nodiscard]] platform::PosixResult<Pointer> openFolder(const std::string& name) const;
  // The child folder, made first (0o700, then the owner, then the mode) when a mode is
  // given, accepted only when it is a folder owned by owner: EPERM for another owner,
  // ELOOP for a link, ENOTDIR for anything else. The mode of an existing folder is not
  // checked, and nothing found is changed.
  [[nodiscard]] platform::PosixResult<Pointer> openOrMakeOwnedFolder(const std::string& name,
                                                                     std::optional<std::uint16_t> mode,
                                                                     std::uint32_t owner) const;
  // The status of an entry, a link not followed.
  [[nodiscard]] platform::PosixResult<platform::FileStatus> statEntry(const std::string& name) const;
  // The status of the folder itself.
  [[nodiscard]] platform::PosixResult<platform::FileStatus> status() const;
  // Where the folder is now, invalid UTF-8 replaced.
  [[nodiscard]] std::optional<std::string> currentPath() const;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] platform::BorrowedFd descriptor() const { return fd_.borrow(); }
  [[nodiscard]] platform::FileSystem& fileSystem() const { return *fileSystem_; }
  [[nodiscard]] const std::shared_ptr<platform::FileSystem>& sharedFileSystem() const { return fileSystem_; }

  [[nodiscard]] static bool isEntryName(std::string_view name);
  // EINVAL for a name that is not one entry, EILSEQ for one that is not UTF-8.
  [[nodiscard]] static platform::PosixResult<void> checkEntryName(std::string_view name);

  // The path of a child: "/" and the name under the root, "<path>/<name>" elsewhere.
  [[nodiscard]] std::string childPath(std::string_view name) const;

 private:
  struct Opened {};  // only the factories above make handles

 public:
  DirectoryHandle(Opened, std::shared_ptr<platform::FileSystem> fileSystem, std::string path, platform::UniqueFd fd)
      : fileSystem_(std::move(fileSystem)), path_(std::move(path)), fd_(std::move(fd)) {}

 private:
  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::string path_;
  platform::UniqueFd fd_;
};

}  // namespace vantle
