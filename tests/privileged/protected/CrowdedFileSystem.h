#pragma once

// A file system double for looks at folders too large to read.

#include <dirent.h>

#include <cstddef>
#include <string>
#include <utility>

#include "tests/support/FaultyFileSystem.h"

namespace vantle::testing {

// The real file system, except that the folders of one name list as holding that many
// entries (files named by their number), with the listing's limit applied as the system
// call applies it.
class CrowdedFileSystem : public FaultyFileSystem {
 public:
  explicit CrowdedFileSystem(std::string crowded, std::size_t entries = 100001)
      : crowded_(std::move(crowded)), entries_(entries) {}
  platform::PosixResult<platform::FolderListing> listFolder(platform::BorrowedFd folder, const std::string& name,
                                                            std::size_t limit) override {
    if (name != crowded_) return FaultyFileSystem::listFolder(folder, name, limit);
    if (entries_ > limit) return platform::FolderListing{platform::ListOutcome::tooMany, {}};
    platform::FolderListing listing;
    for (std::size_t i = 0; i < entries_; ++i) listing.entries.push_back({std::to_string(i), DT_REG});
    return listing;
  }

 private:
  std::string crowded_;
  std::size_t entries_;
};

}  // namespace vantle::testing
