#pragma once

// A localized strings table in the ".strings" text form:
//
//   /* A comment */
//   "Uninstall with Vantle…" = "Mit Vantle deinstallieren…";
//
// Keys and values are quoted; escapes \" \\ \n \t \r and \UXXXX (a UTF-16 code
// unit, surrogate pairs joined). `"key";` alone maps the key to itself; a later
// entry for a key replaces an earlier one. Comments are /* ... */ and // to the
// line end. The text is UTF-8, a byte-order mark allowed. An immutable value.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::platform {

class StringsTable {
 public:
  // The largest table file read.
  static constexpr std::size_t maximumFileBytes = 1024 * 1024;

  // None for text that is not a well-formed table or not UTF-8.
  [[nodiscard]] static std::optional<StringsTable> parse(std::string_view text);
  // parse of a file's contents; none when it cannot be read or is too large.
  [[nodiscard]] static std::optional<StringsTable> readFile(const std::string& path);

  [[nodiscard]] std::optional<std::string> value(std::string_view key) const;
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace vantle::platform
