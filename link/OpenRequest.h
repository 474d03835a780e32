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

// The one selected item, when it is an application outside the system's own
// application folders (/System/..., though /System/Volumes/... is the user's).
[[nodiscard]] std::optional<Url> application(std::span<const Url> amongSelected);

// "vantle://open?path=" and the path percent-encoded so that reading the link
// gives back exactly these bytes. None for a path that is not valid UTF-8.
[[nodiscard]] std::optional<Url> link(std::string_view toApplicationAt);

// The application a link names, as a directory file URL; a file URL to an
// application stands for itself. None for anything else: another scheme or host
// (both compared without letter case), no "path" item (the first of that exact
// name counts), a value that is not absolute, longer than maximumPathBytes,
// holding a control character, or not naming an ".app".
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
