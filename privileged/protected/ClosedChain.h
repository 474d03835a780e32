#pragma once

// Whether nobody but trusted accounts could have placed or changed an item: the item and
// every folder above it, on its path as written and on its resolved path, are owned by
// one of the owners and writable by neither group nor others. A link's own mode bits are
// fixed at 0777 on Linux and grant nothing, so for a link only its owner is checked.

#include <cstdint>
#include <set>
#include <string>

namespace vantle::ClosedChain {

// False on every failure (a missing item, a dangling link) and for an empty owner set.
[[nodiscard]] bool isClosed(const std::string& item, const std::set<std::uint32_t>& owners);

}  // namespace vantle::ClosedChain
