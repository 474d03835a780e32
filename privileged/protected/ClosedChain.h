#pragma once

// Whether nobody but trusted accounts could have placed or changed an item: the item and
// every folder above it, on its path as written and on its resolved path, are owned by
// one of the owners and writable by neither group nor others. A link's own mode bits are
// fixed at 0777 on Linux and grant nothing, so for a link only its owner is checked.
//
// Both chains are judged walking down from "/" through descriptors, each item's status
// taken in the folder just judged, so that no step can be swapped behind the check. On
// the path as written a link on the way is judged itself and then followed, as a lookup
// of that path would; on the resolved path no link is followed at all.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/posix/FileSystem.h"
#include "privileged/files/OpenItem.h"

namespace vantle::ClosedChain {

// False on every failure (a missing item, a dangling link) and for an empty owner set.
[[nodiscard]] bool isClosed(std::shared_ptr<platform::FileSystem> fileSystem, const std::string& item,
                            const std::set<std::uint32_t>& owners);

// The item the path resolves to, named inside the very folder descriptors that were
// judged, so what a caller reads afterwards is what was checked. Null when the chain is
// not closed, and for "/" (which has no folder to be named in).
[[nodiscard]] OpenItem::Pointer openClosed(std::shared_ptr<platform::FileSystem> fileSystem,
                                           const std::string& item, const std::set<std::uint32_t>& owners);

}  // namespace vantle::ClosedChain
