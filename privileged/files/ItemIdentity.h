#pragma once

// What makes an item the same item: device, inode number and creation time. Compared
// again before every move, so that an item swapped for another is never moved.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/FileSystem.h"

namespace vantle {

struct ItemIdentity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth = 0;  // nanoseconds since 1970, wrapping arithmetic

  [[nodiscard]] static ItemIdentity fromStatus(const platform::FileStatus& status);
  // The identity of the path itself, a final link not followed, its folder reached as
  // OpenItem::openPath reaches it; none when that fails.
  [[nodiscard]] static std::optional<ItemIdentity> ofPath(std::shared_ptr<platform::FileSystem> fileSystem,
                                                          const std::string& path);

  friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

}  // namespace vantle

template <>
struct std::hash<vantle::ItemIdentity> {
  std::size_t operator()(const vantle::ItemIdentity& identity) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(identity.device);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::uint64_t>{}(identity.inode));
    mix(std::hash<std::int64_t>{}(identity.birth));
    return seed;
  }
};
