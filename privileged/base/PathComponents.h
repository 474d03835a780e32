#pragma once

// The one place a path text is taken apart. Pure functions on text: no state, no file
// system. Components are compared by canonical equivalence, case-sensitively.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::PathComponents {

// Which path rule a text breaks, in the order the rules are applied.
enum class RuleFailure { notAbsolute, controlCharacter, noComponents, relativeComponent };

// The non-empty pieces between "/" bytes, each decoded as UTF-8 (invalid bytes -> U+FFFD).
// For judging texts only: a walk that opens entries uses pieces, so that it names exactly
// the bytes it was given.
[[nodiscard]] std::vector<std::string> components(std::string_view path);
// The same pieces as bytes, views into the path.
[[nodiscard]] std::vector<std::string_view> pieces(std::string_view path);

// The folder's components are a prefix of the path's (a path is inside itself); the
// same test as PathText::isInside, which the link and the Finder side use.
[[nodiscard]] bool isInside(std::string_view path, std::string_view folder);
// Inside, and below the folder itself.
[[nodiscard]] bool isStrictlyInside(std::string_view path, std::string_view folder);
// The same tests on component lists already split.
[[nodiscard]] bool isInside(const std::vector<std::string>& path, const std::vector<std::string>& folder);
[[nodiscard]] bool isStrictlyInside(const std::vector<std::string>& path, const std::vector<std::string>& folder);

// The path extension of the last component is "app", in any letter case
// (PathText::hasApplicationExtension: a hidden name such as ".app" has no extension).
[[nodiscard]] bool isApplication(std::string_view nameOrPath);
// The outermost application bundle on the path, from the root down.
[[nodiscard]] std::optional<std::string> enclosingApplication(std::string_view path);

// Any byte below 0x20, or 0x7F: the ASCII control characters only. The open link's rule
// is wider (every Unicode control character) on purpose; paths that reach the helper may
// hold any other character a file name can.
[[nodiscard]] bool hasControlCharacter(std::string_view path);

// The path of an entry of a folder: the folder's path, "/" and the name; under the root,
// "/" and the name.
[[nodiscard]] std::string childPath(std::string_view folder, std::string_view name);

// "/" and every component but the last, joined with "/". The list must not be empty.
[[nodiscard]] std::string parentPath(const std::vector<std::string>& components);

// The first path rule the text breaks, or none: absolute, no control character,
// at least one component, no "." or ".." component.
[[nodiscard]] std::optional<RuleFailure> firstBrokenRule(std::string_view path);

}  // namespace vantle::PathComponents
