#pragma once

// The open link between the Finder extension and the main application,
// "vantle://open?path=<application path>", and the choices around it: which
// selected item is an application the user may uninstall, the application
// bundle that holds an extension, and the folders the extension watches.
// Every function is pure except foldersToWatchNow, which reads the mount table.
// None throws; all are safe to call from any thread.

#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "link/Url.h"

namespace vantle::OpenRequest {

// A mounted volume: its root folder and whether it can be written.
struct Volume {
  Url url;
  bool isReadOnly = true;
};

// The longest application path a link may carry, in UTF-8 bytes.
inline constexpr std::size_t maximumPathBytes = 1024;

// The longest link read, in bytes. link() writes the longest path, even with every
// byte percent-encoded, in at most 19 + 3 * maximumPathBytes = 3091 bytes; the rest
// leaves room for a port, a fragment or a short item before the path. A longer link
// is not one this module wrote: it pads its path or carries one too long to read.
// It is refused before its query is read, so that reading costs little whatever
// the link holds.
inline constexpr std::size_t maximumLinkBytes = 4096;
static_assert(maximumLinkBytes >= std::string_view("vantle://open?path=").size() + 3 * maximumPathBytes);

// The one selected item, when it is an application outside the system's own
// application folders (/System/..., though /System/Volumes/... is the user's).
[[nodiscard]] std::optional<Url> application(std::span<const Url> amongSelected);

// "vantle://open?path=" and the path percent-encoded so that reading the link
// gives back exactly these bytes. None for a path that is not valid UTF-8.
[[nodiscard]] std::optional<Url> link(std::string_view toApplicationAt);

// The application a link names, as a directory file URL; a file URL to an
// application stands for itself. None for anything else: a link longer than
// maximumLinkBytes, another scheme or host (both compared without letter case),
// no "path" item (the first of that exact name counts), a value that is not
// absolute, longer than maximumPathBytes, holding a scalar of the general category
// Control, or not naming an ".app".
[[nodiscard]] std::optional<Url> applicationURL(const Url& from);

// The application bundle that holds an extension bundle at
// <Name>.app/Contents/PlugIns/<Extension>; none when it does not lie there.
[[nodiscard]] std::optional<Url> hostApplication(const Url& ofExtensionAt);

// The root folder, always, and every writable volume other than the root.
[[nodiscard]] std::set<Url> foldersToWatch(std::span<const Volume> volumes);

// foldersToWatch of the volumes mounted now (hidden and virtual mounts left out);
// just the root folder when the mount table cannot be read.
[[nodiscard]] std::set<Url> foldersToWatchNow();

}  // namespace vantle::OpenRequest
