#pragma once

// An item named inside an open folder, with what one status call (not following a
// link) said about it. Keeps its parent open for as long as it lives, and reaches the
// file system only through its parent's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/ItemIdentity.h"

namespace vantle {

class OpenItem {
 public:
  using Pointer = std::shared_ptr<const OpenItem>;
  using WholeFile = platform::WholeFile;

  // The four facts of one status call; all present, or all absent for an item that
  // does not exist yet.
  struct Facts {
    ItemIdentity identity;
    std::uint32_t owner = 0;
    std::uint16_t mode = 0;
    std::int64_t size = 0;
  };

  // Applies the path rules (EINVAL when one fails, EILSEQ for bytes that are not UTF-8,
  // before any file is touched), opens the parent through its resolved path and names the
  // last component inside it.
  [[nodiscard]] static platform::PosixResult<Pointer> openPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                               std::string_view path);
  // The item of that name in the parent, a link described as itself; EINVAL or EILSEQ
  // for a name that is not one entry name in UTF-8.
  [[nodiscard]] static platform::PosixResult<Pointer> inFolder(DirectoryHandle::Pointer parent, std::string name);
  // The place an item will go to: no facts.
  [[nodiscard]] static Pointer notYetExisting(DirectoryHandle::Pointer parent, std::string name);
  // The item of that name in the parent as a status call already described it (a link
  // not followed), under the path by which it was judged. For a caller that judged the
  // item by that very status, so that what it hands on is what it checked.
  [[nodiscard]] static Pointer described(DirectoryHandle::Pointer parent, std::string name, std::string path,
                                         const platform::FileStatus& status);

  // The whole regular file, only if it is still the item that was opened (same device,
  // inode and birth through the descriptor it was read from), no larger than limit
  // bytes, and as long as its size says. Memory follows the file's size, not the limit;
  // the bytes are read into memory, its contents dropped.
  [[nodiscard]] std::optional<WholeFile> readWhole(std::int64_t limit, std::vector<std::uint8_t> memory = {}) const;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const DirectoryHandle::Pointer& parent() const { return parent_; }
  [[nodiscard]] std::optional<ItemIdentity> identity() const;
  [[nodiscard]] std::optional<std::uint32_t> owner() const;
  [[nodiscard]] std::optional<std::uint16_t> mode() const;
  [[nodiscard]] std::optional<std::int64_t> size() const;

 private:
  struct Named {};  // only the factories above make items

 public:
  OpenItem(Named, DirectoryHandle::Pointer parent, std::string name, std::optional<Facts> facts);
  OpenItem(Named, DirectoryHandle::Pointer parent, std::string name, std::string path, std::optional<Facts> facts);

 private:
  std::string path_;
  std::string name_;
  DirectoryHandle::Pointer parent_;
  std::optional<Facts> facts_;
};

}  // namespace vantle
