/*
 * Takes paths apart and rebuilds them as text, with "/" as the separator and doubled or trailing
 * slashes dropped. Most functions work on the spelling alone, through fixingSlashes or split and
 * join. The standardizing and symlink functions also ask the caller's Resolve for real paths, and
 * fall back to the spelling where it gives none. Pieces are views into the caller's path until
 * join copies them.
 */
#include "platform/text/PathText.h"

#include <vector>

#include "platform/text/Text.h"

namespace vantle::platform::PathText {
namespace {

// The non-empty pieces between "/", one at a time, so that a comparison stops
// at the first piece that differs without splitting the rest.
class Pieces {
 public:
  explicit Pieces(std::string_view path) : rest_(path) {}

  std::optional<std::string_view> next() {
    while (rest_.starts_with('/')) rest_.remove_prefix(1);
    if (rest_.empty()) return std::nullopt;
    // Without a further slash find gives npos, and substr then takes all that is left.
    const std::string_view piece = rest_.substr(0, rest_.find('/'));
    rest_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view rest_;
};

// An empty Resolve acts like one that finds nothing, so callers need no check of their own.
std::optional<std::string> resolved(const Resolve& resolve, const std::string& path) {
  return resolve ? resolve(path) : std::nullopt;
}

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces are skipped here, which is what removes leading, doubled and trailing slashes.
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string join(bool absolute, const std::vector<std::string_view>& parts) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Start of the extension inside the last component, or npos.
std::size_t extensionStart(std::string_view fixed) {
  const std::size_t slash = fixed.rfind('/');
  const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = fixed.rfind('.');
  // In "/a.b/c" the last dot belongs to a folder, so "c" has no extension. In "/a/b.tar.gz" the
  // result is 9, the start of "gz".
  if (dot == std::string_view::npos || dot < componentStart) return std::string_view::npos;
  if (dot == componentStart) return std::string_view::npos;  // ".hidden" has none
  if (dot + 1 == fixed.size() && dot == componentStart + 1 && fixed[componentStart] == '.') {
    return std::string_view::npos;  // ".."
  }
  return dot + 1;
}

std::string droppingPrivate(std::string path, const Resolve& resolve) {
  constexpr std::string_view prefix = "/private/";
  if (path.starts_with(prefix)) {
    // The prefix's last slash is kept: "/private/tmp" becomes "/tmp". The shorter form is used
    // just where it resolves.
    std::string shorter = path.substr(prefix.size() - 1);
    if (resolved(resolve, shorter)) return shorter;
  }
  return path;
}

}  // namespace

std::string fixingSlashes(std::string_view path) {
  if (path.empty()) return {};
  // Most paths have no doubled or trailing slash: they are their own fixed form.
  if (path.find("//") == std::string_view::npos && (path.size() == 1 || !path.ends_with('/'))) {
    return std::string(path);
  }
  const bool absolute = path.front() == '/';
  // "a//b/" gives "a/b"; "//" has no pieces and gives "/".
  return join(absolute, split(path));
}

std::string lastPathComponent(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  if (fixed == "/") return fixed;
  const std::size_t slash = fixed.rfind('/');
  return slash == std::string::npos ? fixed : fixed.substr(slash + 1);
}

std::string deletingLastPathComponent(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  if (fixed == "/") return fixed;
  const std::size_t slash = fixed.rfind('/');
  // A single relative name has no parent and gives an empty path, while "/a" gives "/".
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return fixed.substr(0, slash);
}

std::string pathExtension(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  if (fixed.size() <= 1) return {};
  const std::size_t start = extensionStart(fixed);
  return start == std::string::npos ? std::string() : fixed.substr(start);
}

bool hasApplicationExtension(std::string_view path) {
  // The slashes are fixed on the way, so "/x/Foo.APP/" counts as well.
  const std::string extension = pathExtension(path);
  return Text::isAscii(extension) ? Text::equalIgnoringAsciiCase(extension, "app")
                                  : Text::lowercased(extension) == "app";
}

std::string deletingPathExtension(std::string_view path) {
  const std::string fixed = fixingSlashes(path);
  if (fixed.size() <= 1) return fixed;
  const std::size_t start = extensionStart(fixed);
  // One less than the start takes the dot away too: "b.txt" has start 2 and leaves "b".
  return start == std::string::npos ? fixed : fixed.substr(0, start - 1);
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  // Joining with "/" here would turn a relative component into an absolute path.
  if (path.empty()) return fixingSlashes(component);
  return fixingSlashes(std::string(path) + "/" + std::string(component));
}

// Compares whole pieces, so "/a/bc" is not inside "/a/b". A folder is inside itself, and one
// without pieces, such as "/", holds any path. Pieces count as written: ".." is not taken back.
bool isInside(std::string_view path, std::string_view folder) {
  Pieces inPath(path);
  Pieces inFolder(folder);
  for (std::optional<std::string_view> piece = inFolder.next(); piece; piece = inFolder.next()) {
    const std::optional<std::string_view> own = inPath.next();
    if (!own || !Text::canonicallyEqual(*own, *piece)) return false;
  }
  return true;
}

std::string standardizedFileURLPath(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels the name before it. With none left, an absolute path stays at the root and
      // a relative one keeps the "..": "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  return join(absolute, kept);
}

std::string standardizingPath(std::string_view path, const Resolve& resolve) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view part : split(path)) {
    if (part != ".") parts.push_back(part);
  }
  // A relative path has no known start to resolve from, so its ".." pieces stay.
  if (!absolute) return join(false, parts);

  // ".." goes to the real parent of what precedes it, where that exists.
  std::string current = "/";
  for (std::string_view part : parts) {
    if (part == "..") {
      // If "/link" resolves to "/x/y", "/link/../b" becomes "/x/b"; if it does not resolve, the
      // spelling decides and gives "/b". Links not followed by ".." are left unresolved.
      const std::optional<std::string> real = resolved(resolve, current);
      current = deletingLastPathComponent(real ? *real : current);
      continue;
    }
    // current has no doubled or trailing slash, and part is one piece.
    if (!current.empty() && current != "/") current += '/';
    current += part;
  }
  return droppingPrivate(current, resolve);
}

std::string resolvingSymlinksInPath(std::string_view path, const Resolve& resolve) {
  if (path.empty() || path.front() != '/') return standardizedFileURLPath(path);

  // Resolve the longest existing prefix (realpath takes its ".." against real
  // parents); what lies below it is kept as written and taken back lexically.
  std::vector<std::string_view> parts;
  for (std::string_view part : split(path)) {
    if (part != ".") parts.push_back(part);
  }
  // The test comes before the decrement, so the body sees parts.size() first and 0 last, where the
  // head is "/".
  for (std::size_t existing = parts.size() + 1; existing-- > 0;) {
    const std::vector<std::string_view> head(parts.begin(), parts.begin() + static_cast<long>(existing));
    std::optional<std::string> real = resolved(resolve, join(true, head));
    if (!real) continue;
    // If "/link" resolves to "/x" and nothing below it exists, "/link/new/f" becomes "/x/new/f". A
    // real path of "/" makes a doubled slash here, which the standardizing below removes.
    for (std::size_t i = existing; i < parts.size(); ++i) {
      *real += '/';
      *real += parts[i];
    }
    return droppingPrivate(standardizedFileURLPath(*real), resolve);
  }
  // Reached when not even "/" resolves, as with an empty Resolve.
  return standardizedFileURLPath(path);
}

}  // namespace vantle::platform::PathText
