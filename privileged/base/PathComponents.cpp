#include "privileged/base/PathComponents.h"

#include <algorithm>

#include "platform/text/PathText.h"
#include "platform/text/Text.h"

namespace vantle::PathComponents {

namespace {

// pieces(path).size(), without making them: the policy asks it of every root per path.
std::size_t pieceCount(std::string_view path) {
  std::size_t count = 0;
  bool inPiece = false;
  for (const char c : path) {
    if (c == '/') {
      inPiece = false;
    } else if (!inPiece) {
      inPiece = true;
      ++count;
    }
  }
  return count;
}

}  // namespace

std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  out.reserve(pieceCount(path));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::vector<std::string> components(std::string_view path) {
  const std::vector<std::string_view> parts = pieces(path);
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (const std::string_view piece : parts) out.push_back(platform::Text::decodeUtf8(piece));
  return out;
}

bool isInside(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
  if (folder.size() > path.size()) return false;
  return std::equal(folder.begin(), folder.end(), path.begin(),
                    [](const std::string& a, const std::string& b) { return platform::Text::canonicallyEqual(a, b); });
}

bool isStrictlyInside(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
  return folder.size() < path.size() && isInside(path, folder);
}

bool isInside(std::string_view path, std::string_view folder) { return platform::PathText::isInside(path, folder); }

bool isStrictlyInside(std::string_view path, std::string_view folder) {
  return pieceCount(folder) < pieceCount(path) && isInside(path, folder);
}

bool isApplication(std::string_view nameOrPath) { return platform::PathText::hasApplicationExtension(nameOrPath); }

std::optional<std::string> enclosingApplication(std::string_view path) {
  std::string prefix;
  for (const std::string& component : components(path)) {
    prefix += "/";
    prefix += component;
    if (isApplication(component)) return prefix;
  }
  return std::nullopt;
}

bool hasControlCharacter(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::string parentPath(const std::vector<std::string>& components) {
  std::string out = "/";
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

std::optional<RuleFailure> firstBrokenRule(std::string_view path) {
  if (!path.starts_with('/')) return RuleFailure::notAbsolute;
  if (hasControlCharacter(path)) return RuleFailure::controlCharacter;
  const std::vector<std::string> parts = components(path);
  if (parts.empty()) return RuleFailure::noComponents;
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& c) { return c == "." || c == ".."; })) {
    return RuleFailure::relativeComponent;
  }
  return std::nullopt;
}

std::string childPath(std::string_view folder, std::string_view name) {
  std::string out = folder == "/" ? std::string() : std::string(folder);
  out += '/';
  out += name;
  return out;
}

}  // namespace vantle::PathComponents
