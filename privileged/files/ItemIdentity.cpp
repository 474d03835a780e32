/*
 * Packs a status into a comparable identity, and gets one for a path by opening it as an item
 * first.
 */
#include "privileged/files/ItemIdentity.h"

#include "privileged/files/OpenItem.h"

namespace vantle {

ItemIdentity ItemIdentity::fromStatus(const platform::FileStatus& status) {
  // Unsigned arithmetic wraps where the signed form would overflow.
  const auto birth = static_cast<std::uint64_t>(status.birthSeconds) * 1'000'000'000ULL + status.birthNanoseconds;
  // One second before 1970 plus 500000000 nanoseconds wraps in the unsigned sum and comes back
  // here as -500000000.
  return {status.device, status.inode, static_cast<std::int64_t>(birth)};
}

std::optional<ItemIdentity> ItemIdentity::ofPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                 const std::string& path) {
  auto item = OpenItem::openPath(std::move(fileSystem), path);
  if (!item) return std::nullopt;
  return (*item)->identity();
}

}  // namespace vantle
