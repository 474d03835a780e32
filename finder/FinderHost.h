#pragma once

// This platform's host for the extension, standing in for Finder: the items
// named on the command line are the selection (none: a right-click on a folder's
// background). It starts the extension, asks it for the menu Finder would ask
// for, prints the menu's items one a line ("1. Uninstall with Vantle…"), and,
// when a line with an item's number follows on the input, chooses that item.
// Finder asks only about items in watched folders; for others no menu is shown.

#include <iosfwd>
#include <span>
#include <string>

#include "finder/FinderExtension.h"

namespace vantle::FinderHost {

// Exit status: 0, or 1 when the chosen number names no item.
[[nodiscard]] int run(std::span<const std::string> selection, FinderExtension::Environment environment,
                      std::istream& input, std::ostream& output, std::ostream& errors);

// The selected path as Finder would give it: absolute (against the current
// folder), "." and ".." taken back, slashes fixed.
[[nodiscard]] std::string selectedPath(std::string_view argument, std::string_view currentFolder);

}  // namespace vantle::FinderHost
