#pragma once

// Finder's side of an extension: the folders the extension watches (Finder asks
// it for menus only about items there) and the items the user has selected.
// Paths are absolute file-system paths. Main thread only.

#include <set>
#include <string>
#include <vector>

namespace vantle::platform {

class FinderSyncController {
 public:
  void setDirectoryPaths(std::set<std::string> folders) { directories_ = std::move(folders); }
  [[nodiscard]] const std::set<std::string>& directoryPaths() const { return directories_; }

  void setSelectedItemPaths(std::vector<std::string> items) { selection_ = std::move(items); }
  [[nodiscard]] const std::vector<std::string>& selectedItemPaths() const { return selection_; }

  // Whether Finder asks the extension about the item: a watched folder holds it
  // (PathText::isInside, on the real paths of the folder and of the item's folder)
  // and lies on the same volume, for a watched folder covers its own volume only.
  // Reads the file system and the mount table; false when either cannot be read.
  [[nodiscard]] bool watches(const std::string& itemPath) const;

 private:
  std::set<std::string> directories_;
  std::vector<std::string> selection_;
};

}  // namespace vantle::platform
