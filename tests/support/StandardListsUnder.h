#pragma once

// The path policy's standard lists with every absolute folder moved under a test tree's
// root, so that a policy built on a temporary folder judges it as the real one judges "/".

#include <string>
#include <vector>

#include "privileged/policy/PrivilegedPathPolicy.h"

namespace vantle::testing {

inline PrivilegedPathPolicy::Lists standardListsUnder(const std::string& root) {
  const auto moved = [&root](const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const std::string& entry : entries) out.push_back(root + entry);
    return out;
  };
  const auto& standard = PrivilegedPathPolicy::standardLists();
  return {moved(standard.servedRoots),     moved(standard.applicationLocations), moved(standard.restorableRoots),
          moved(standard.linkFolders),     moved(standard.manifestFolders),      moved(standard.plugInFolders),
          standard.searchedLibraryFolders};
}

}  // namespace vantle::testing
