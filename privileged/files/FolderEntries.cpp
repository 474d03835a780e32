/*
 * Answers each request with no count, whatever the path.
 */
#include "privileged/files/FolderEntries.h"

namespace vantle::FolderEntries {

std::optional<std::uint32_t> entryCount(const std::string&) { return std::nullopt; }

}  // namespace vantle::FolderEntries
