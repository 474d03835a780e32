/*
 * Runs the Finder extension from a terminal: the arguments stand for the selection, the menu is
 * printed as a numbered list and one line of input picks an item. The extension is built first,
 * because its constructor sets the watched folders that the paths are checked against.
 */
#include "finder/FinderHost.h"

#include <unistd.h>

#include <charconv>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/text/PathText.h"

namespace vantle::FinderHost {
namespace {

// With a null buffer getcwd allocates the result itself, hence the free; if it fails, the root
// folder is used.
std::string currentFolder() {
  std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  return folder ? std::string(folder.get()) : std::string("/");
}

// The result is a view into the caller's text. A carriage return is dropped only at the end, where
// a CRLF line leaves one.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string selectedPath(std::string_view argument, std::string_view folder) {
  const std::string absolute =
      argument.starts_with('/') ? std::string(argument) : std::string(folder) + "/" + std::string(argument);
  return platform::PathText::standardizedFileURLPath(absolute);
}

int run(std::span<const std::string> selection, FinderExtension::Environment environment, std::istream& input,
        std::ostream& output, std::ostream& errors) {
  // Taken before the environment is moved from; it refers to the caller's controller, which the
  // extension uses too.
  platform::FinderSyncController& controller = environment.controller;
  FinderExtension extension(std::move(environment));

  std::vector<std::string> paths;
  const std::string folder = currentFolder();
  for (const std::string& argument : selection) paths.push_back(selectedPath(argument, folder));
  controller.setSelectedItemPaths(paths);

  for (const std::string& path : paths) {
    if (!controller.watches(path)) {
      errors << "Not in a watched folder: " << path << "\n";
      return 0;
    }
  }
  // With no arguments the container menu is asked for, for which the extension has none, so the
  // run ends with 0 and prints no list.
  const platform::MenuKind kind =
      paths.empty() ? platform::MenuKind::contextualMenuForContainer : platform::MenuKind::contextualMenuForItems;
  const std::optional<platform::Menu> menu = extension.menuForMenuKind(kind);
  if (!menu || menu->items().empty()) return 0;

  for (std::size_t i = 0; i < menu->items().size(); ++i) output << (i + 1) << ". " << menu->items()[i].title << "\n";
  // Shows the list before the read below waits for input.
  output.flush();

  std::string line;
  if (!std::getline(input, line)) return 0;
  const std::string_view choice = trimmed(line);
  if (choice.empty()) return 0;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
  // The whole text must be a number in range: 1x stops early, -1 does not parse as unsigned, and a
  // number too large for the type sets the error.
  if (error != std::errc{} || end != choice.data() + choice.size() || number == 0 || number > menu->items().size()) {
    errors << "No menu item " << choice << "\n";
    return 1;
  }
  const platform::MenuItem& item = menu->items()[number - 1];
  if (item.action) item.action();
  return 0;
}

}  // namespace vantle::FinderHost
