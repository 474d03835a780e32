#pragma once

// A look asked of an entry at its open place, as the policy asks once it has judged the
// entry's folder: the folder is opened here from the path's parent, the entry named in it.
// None where the parent cannot be opened (the policy never looks there).

#include <memory>
#include <optional>
#include <string>

#include "privileged/files/DirectoryHandle.h"
#include "privileged/protected/LookPlace.h"
#include "privileged/protected/WholeLook.h"

namespace vantle::testing {

template <typename Look>
std::optional<ProtectedData::Finding> atPlace(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                              const std::string& path, Look look) {
  const std::size_t slash = path.rfind('/');
  auto parent = DirectoryHandle::openPath(fileSystem, slash == 0 ? "/" : path.substr(0, slash));
  if (!parent) return std::nullopt;
  return look(ProtectedData::LookPlace::in(*parent, path.substr(slash + 1)), path);
}

}  // namespace vantle::testing
