#pragma once

// The path-text functions of the platform's string class, with the semantics the
// helper relies on. No function makes a system call: the two that need answers
// from the file system ask the resolver they are handed. Pure and thread-safe as
// far as that resolver is.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::platform::PathText {

// The one question about the file system these functions ask, with realpath(3)'s
// answer: the absolute path of an existing item with every link resolved and "."
// and ".." taken against real parents; none when the item, or a folder on the way,
// does not exist or cannot be reached. "The item exists" means "it resolves".
// On Linux Posix::realPath gives it; a test may hand in a table. An empty resolver
// resolves nothing, so the paths stay lexical.
using Resolve = std::function<std::optional<std::string>(const std::string& path)>;

// Repeated slashes collapsed and a trailing slash removed ("/" stays "/").
[[nodiscard]] std::string fixingSlashes(std::string_view path);

// "/tmp/scratch.tiff" -> "scratch.tiff"; "/tmp/" -> "tmp"; "/" -> "/"; "" -> "".
[[nodiscard]] std::string lastPathComponent(std::string_view path);

// "/tmp/scratch.tiff" -> "/tmp"; "/tmp/" -> "/"; "/" -> "/"; "scratch" -> "".
[[nodiscard]] std::string deletingLastPathComponent(std::string_view path);

// The text after the last "." of the last component; none for ".hidden" or "..".
[[nodiscard]] std::string pathExtension(std::string_view path);

// The path names an application bundle: the path extension of its last component
// is "app" in any letter case ("Foo.App", "/Applications/Foo.APP/"), never of an
// earlier one ("Foo.app.zip", "Foo.app/Contents"). A name that is only ".app" is
// a hidden name without an extension.
[[nodiscard]] bool hasApplicationExtension(std::string_view path);

// "/tmp/scratch.tiff" -> "/tmp/scratch"; ".tiff" -> ".tiff"; "a..b" -> "a.".
[[nodiscard]] std::string deletingPathExtension(std::string_view path);

// "/tmp" + "x" -> "/tmp/x"; "/" + "x" -> "/x"; "" + "x" -> "x".
[[nodiscard]] std::string appendingPathComponent(std::string_view path, std::string_view component);

// The path is the folder or lies below it: the folder's pieces (the non-empty
// texts between "/") are the first pieces of the path's. Repeated and trailing
// slashes add nothing; the root holds every path. A leading "/" is not looked at,
// so hand in absolute paths, and "." and ".." are pieces like any other, so
// standardize first. Pieces compare by canonical equivalence with letter case
// kept (Text::canonicallyEqual; invalid UTF-8 reads as U+FFFD), as the helper's
// path policy compares names: a folder named with a decomposed accent is the same
// folder as its composed spelling on the file systems the system serves, and
// everything that asks what lies inside a folder must agree.
[[nodiscard]] bool isInside(std::string_view path, std::string_view folder);

// A file URL's standardized path: "." removed and ".." taken back lexically,
// slashes fixed. Never touches the file system.
[[nodiscard]] std::string standardizedFileURLPath(std::string_view path);

// The string class's standardizing: slashes fixed, "." removed; in absolute
// paths ".." resolved against the real parent (links followed) where it exists;
// a leading "/private" dropped when what remains names an existing item.
// Never fails: a path that cannot be resolved stays lexical.
[[nodiscard]] std::string standardizingPath(std::string_view path, const Resolve& resolve);

// The string class's link resolution: an absolute path with every link resolved
// as far as the items exist, "." and ".." removed, a leading "/private" dropped
// when what remains exists. Relative paths are only standardized, and never
// reach the resolver.
[[nodiscard]] std::string resolvingSymlinksInPath(std::string_view path, const Resolve& resolve);

}  // namespace vantle::platform::PathText
