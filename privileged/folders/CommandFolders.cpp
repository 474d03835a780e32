/*
 * Joins the relative folder lists into one array of absolute paths, built on the first call and
 * shared by later ones.
 */
#include "privileged/folders/CommandFolders.h"

namespace vantle::CommandFolders {

const std::array<std::string, 8>& linkFolders() {
  static const std::array<std::string, 8> folders = [] {
    std::array<std::string, 8> out;
    // The three loops fill 2 + 2 + 4 = 8 slots, exactly the array's size.
    std::size_t next = 0;
    for (const std::string_view folder : localCommandFolders) out[next++] = "/" + std::string(folder);
    for (const std::string_view folder : macPortsCommandFolders) out[next++] = "/" + std::string(folder);
    for (const std::string_view folder : completionFolders) out[next++] = "/usr/local/" + std::string(folder);
    return out;
  }();
  return folders;
}

}  // namespace vantle::CommandFolders
