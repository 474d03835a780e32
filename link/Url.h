#pragma once

// A parsed URL reference (RFC 3986, read and written by uriparser) with the few
// readings the open link needs: scheme, host, path, query items and file URLs.
// An immutable value; every function is pure and thread-safe.

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class Url {
 public:
  // One item of a query: "name=value", or "name" alone (no value).
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
  };

  // None unless the text is a well-formed URI reference (percent signs included).
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);

  // A "file" URL for an absolute path, every byte but the unreserved ones and "/"
  // percent-encoded, so that path() gives back exactly these bytes. A directory URL
  // ends in "/". None for a path that does not begin with "/".
  [[nodiscard]] static std::optional<Url> fileURL(std::string_view absolutePath, bool isDirectory);

  // The URL as text, exactly as parsed or built.
  [[nodiscard]] const std::string& string() const { return text_; }

  // The scheme as written (no letter-case change); empty for a relative reference.
  [[nodiscard]] const std::string& scheme() const { return scheme_; }
  [[nodiscard]] bool isFileURL() const;

  // The host in its percent-encoded form; none without an authority.
  [[nodiscard]] const std::optional<std::string>& percentEncodedHost() const { return host_; }

  // The path percent-decoded, byte for byte, without a trailing "/" ("/" stays "/").
  [[nodiscard]] std::string path() const;
  [[nodiscard]] const std::string& percentEncodedPath() const { return path_; }
  // The path ends in "/".
  [[nodiscard]] bool hasDirectoryPath() const;
  // The path extension of the last path component ("APP" for ".../Tool.APP/").
  [[nodiscard]] std::string pathExtension() const;

  // The query's items in order, names and values percent-decoded byte for byte
  // ("+" stays "+"). None without a query. An item whose name or value does not
  // decode to valid UTF-8 keeps the name but has no value, and is named "" when
  // the name itself does not decode.
  [[nodiscard]] std::optional<std::vector<QueryItem>> queryItems() const;
  // The first of those items with exactly this name, read alone: the query is read
  // only up to it and no other item is built. None without a query or such an item.
  [[nodiscard]] std::optional<QueryItem> firstQueryItem(std::string_view name) const;

  // The same URL with its query replaced by these items, each name and value
  // percent-encoded (everything but the unreserved characters, and "/" in values).
  // None when the result is not a well-formed URL.
  [[nodiscard]] std::optional<Url> replacingQueryItems(std::span<const QueryItem> items) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const Url& a, const Url& b) { return a.text_ <=> b.text_; }

 private:
  Url() = default;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::string path_;                  // percent-encoded, leading "/" included when absolute
  std::optional<std::string> query_;  // without "?"
  std::size_t queryStart_ = 0;        // offset of "?" in text_, or where it would go
  std::size_t queryEnd_ = 0;          // offset just after the query (start of "#" or end)
};

}  // namespace vantle
