/*
 * Reads a URL reference into scheme, host, path and query, and writes file URLs and new queries.
 * Url::parse is where a Url gets its fields: fileURL and replacingQueryItems assemble text and
 * pass it through parse, so their results meet the same syntax check. The parts are kept
 * percent-encoded, with offsets marking the query's place in text_, and decoding waits until
 * path() or a query reader is called. Both query readers walk the same pieces between "&".
 */
#include "link/Url.h"

#include <uriparser/Uri.h>

#include "platform/text/PathText.h"
#include "platform/text/Text.h"

namespace vantle {
namespace {

// uriparser's members freed on every path out.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    // Only a successful parse leaves members to free; on failure uriparser has already released
    // what it allocated.
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  bool parse(const std::string& text) {
    const char* errorPosition = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
    return parsed_;
  }
  const UriUriA& operator*() const { return uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

// uriparser's escaping stops at a NUL byte, so NULs are written between the pieces.
std::string percentEncoded(std::string_view bytes, bool keepSlashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != '\0' && !(keepSlashes && bytes[end] == '/')) ++end;
    if (end > start) {
      // Each byte can grow to three ("%20" for a space), plus the closing NUL that uriparser
      // writes. With keepSlashes, "a b/c" is escaped as "a b" and "c" and joined again as
      // "a%20b/c".
      std::string buffer(3 * (end - start) + 1, '\0');
      const char* written = uriEscapeExA(bytes.data() + start, bytes.data() + end, buffer.data(), URI_FALSE, URI_FALSE);
      out.append(buffer.data(), static_cast<std::size_t>(written - buffer.data()));
    }
    if (end == bytes.size()) break;
    out += bytes[end] == '\0' ? "%00" : "/";
    start = end + 1;
  }
  return out;
}

// Every "%XX" decoded; the result may hold any byte, NUL included.
std::string percentDecoded(std::string_view text) {
  std::string buffer(text);
  const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  // The new length comes from the returned end, not from a search for NUL, so "%00" survives as a
  // byte. Decoding never lengthens text, which is why it can happen in place.
  buffer.resize(static_cast<std::size_t>(end - buffer.data()));
  return buffer;
}

std::string_view rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

bool lies(const char* pointer, const std::string& text) {
  return pointer >= text.data() && pointer <= text.data() + text.size();
}

// Hands the pieces of a query between "&" to visit in order, until it returns true.
template <typename Visit>
void visitQueryPieces(std::string_view query, Visit visit) {
  std::size_t start = 0;
  // The "<=" lets a trailing "&" yield a last empty piece: "a&" gives "a" and "", and an empty
  // query gives one empty piece.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    if (visit(query.substr(start, end - start))) return;
    start = end + 1;
  }
}

// An item's name decoded; none when it is not UTF-8.
std::optional<std::string> readableName(std::string_view piece) {
  std::string name = percentDecoded(piece.substr(0, piece.find('=')));
  if (!platform::Text::isValidUtf8(name)) return std::nullopt;
  return name;
}

Url::QueryItem decodedItem(std::string_view piece) {
  Url::QueryItem item;
  std::optional<std::string> name = readableName(piece);
  if (!name) return item;
  item.name = std::move(*name);
  const std::size_t equals = piece.find('=');
  if (equals != std::string_view::npos) {
    // Only the first "=" splits, so "a=b=c" has the value "b=c"; "a=" has an empty value and "a"
    // has none.
    std::string value = percentDecoded(piece.substr(equals + 1));
    if (platform::Text::isValidUtf8(value)) item.value = std::move(value);
  }
  return item;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  url.text_ = std::string(text);
  const std::string& t = url.text_;
  ParsedUri parsed;
  if (!parsed.parse(t)) return std::nullopt;
  const UriUriA& uri = *parsed;

  url.scheme_ = std::string(rangeText(uri.scheme));
  std::size_t pathStart = url.scheme_.empty() ? 0 : url.scheme_.size() + 1;
  if (uri.hostText.first != nullptr) {
    // An authority cannot hold "/", "?" or "#", so the first of them ends it.
    pathStart += 2;
    while (pathStart < t.size() && t[pathStart] != '/' && t[pathStart] != '?' && t[pathStart] != '#') ++pathStart;
    url.host_ = lies(uri.hostText.first, t) ? std::string(rangeText(uri.hostText)) : std::string();
    // uriparser leaves the brackets of an IP literal out of hostText; they go back on so that
    // "[::1]" reads as written.
    if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) *url.host_ = "[" + *url.host_ + "]";
  }

  std::size_t pathEnd = t.size();
  if (uri.fragment.first != nullptr && lies(uri.fragment.first, t)) {
    pathEnd = static_cast<std::size_t>(uri.fragment.first - t.data()) - 1;
  }
  url.queryEnd_ = pathEnd;
  if (uri.query.first != nullptr && lies(uri.query.first, t)) {
    url.query_ = std::string(rangeText(uri.query));
    pathEnd = static_cast<std::size_t>(uri.query.first - t.data()) - 1;
  }
  url.queryStart_ = pathEnd;
  url.path_ = t.substr(pathStart, pathEnd - pathStart);
  return url;
}

std::optional<Url> Url::fileURL(std::string_view absolutePath, bool isDirectory) {
  if (!absolutePath.starts_with('/')) return std::nullopt;
  std::string text = "file://" + percentEncoded(absolutePath, true);
  if (isDirectory && !text.ends_with('/')) text += '/';
  return parse(text);
}

bool Url::isFileURL() const { return platform::Text::lowercased(scheme_) == "file"; }

std::string Url::path() const {
  std::string decoded = percentDecoded(path_);
  if (decoded.size() > 1 && decoded.ends_with('/')) decoded.pop_back();
  return decoded;
}

bool Url::hasDirectoryPath() const { return path_.ends_with('/'); }

std::string Url::pathExtension() const { return platform::PathText::pathExtension(path()); }

std::optional<std::vector<Url::QueryItem>> Url::queryItems() const {
  if (!query_) return std::nullopt;
  std::vector<QueryItem> items;
  visitQueryPieces(*query_, [&items](std::string_view piece) {
    items.push_back(decodedItem(piece));
    return false;
  });
  return items;
}

std::optional<Url::QueryItem> Url::firstQueryItem(std::string_view name) const {
  if (!query_) return std::nullopt;
  std::optional<QueryItem> found;
  visitQueryPieces(*query_, [&](std::string_view piece) {
    // An unreadable name counts as "", as in decodedItem, so both query readers agree on which
    // item matches.
    if (readableName(piece).value_or(std::string()) != name) return false;
    found = decodedItem(piece);
    return true;
  });
  return found;
}

std::optional<Url> Url::replacingQueryItems(std::span<const QueryItem> items) const {
  std::string query;
  for (const QueryItem& item : items) {
    if (!query.empty()) query += '&';
    query += percentEncoded(item.name, false);
    if (item.value) query += "=" + percentEncoded(*item.value, true);
  }
  // The two offsets enclose the old query with its "?", so a fragment stays behind the new one.
  // Without an old query they are equal and the new one is inserted there.
  const std::string text = text_.substr(0, queryStart_) + "?" + query + text_.substr(queryEnd_);
  return parse(text);
}

}  // namespace vantle
