/*
 * Parses a strings table into a map in one forward pass. StringsTable::parse drives a Reader,
 * which holds the position in the text and supplies the small steps: skip space, take a character,
 * read a quoted string. The first malformed entry makes the whole parse fail, so a caller gets a
 * complete table or none.
 */
#include "platform/finder/StringsTable.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/posix/Posix.h"
#include "platform/text/Text.h"

namespace vantle::platform {
namespace {

// A cursor over text it does not own, which must outlive it. A failed read may leave the position
// partway through a string, so parsing cannot resume after one.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool atEnd() const { return at_ >= text_.size(); }
  // The end reads as NUL, so taking a quote, an equals sign or a semicolon there simply fails.
  [[nodiscard]] char peek() const { return atEnd() ? '\0' : text_[at_]; }

  // Skips white space and comments; false on a comment that never ends.
  bool skipSpace() {
    while (!atEnd()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_).starts_with("//")) {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_).starts_with("/*")) {
        const std::size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else {
        return true;
      }
    }
    return true;
  }

  bool take(char expected) {
    if (peek() != expected) return false;
    ++at_;
    return true;
  }

  // Copies bytes up to the closing quote and resolves escapes. Working by bytes keeps UTF-8
  // intact, because no byte of a multi-byte character equals a quote or a backslash. None when the
  // text ends before the closing quote.
  std::optional<std::string> quoted() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (!atEnd()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      const char escaped = text_[at_++];
      switch (escaped) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'U':
        case 'u':
          if (!codeUnit(out)) return std::nullopt;
          break;
        default: out += escaped; break;  // \" \\ \' and any other character stand for themselves
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<char16_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_ + static_cast<std::size_t>(i)];
      // Each digit shifts the earlier ones up by four bits: 00E9 goes 0, 0, 14, 233. The position
      // moves only after all four digits are accepted.
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    at_ += 4;
    return static_cast<char16_t>(value);
  }

  // After "\U": four hex digits, and a second "\UXXXX" for the low half of a pair.
  bool codeUnit(std::string& out) {
    const std::optional<char16_t> first = hex4();
    if (!first) return false;
    UChar32 scalar = *first;
    // A low surrogate with no high one before it is no character, and encoding it would put
    // invalid UTF-8 into the result.
    if (U16_IS_TRAIL(*first)) return false;
    if (U16_IS_LEAD(*first)) {
      if (!text_.substr(at_).starts_with("\\U") && !text_.substr(at_).starts_with("\\u")) return false;
      at_ += 2;
      const std::optional<char16_t> second = hex4();
      if (!second || !U16_IS_TRAIL(*second)) return false;
      // D83D followed by DE00 joins to 1F600.
      scalar = U16_GET_SUPPLEMENTARY(*first, *second);
    }
    char encoded[4];
    std::size_t length = 0;
    // This macro checks no bounds; four bytes suffice because the scalar is at most 10FFFF.
    U8_APPEND_UNSAFE(encoded, length, scalar);
    out.append(encoded, length);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<StringsTable> StringsTable::parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Validated once up front, so the Reader can copy bytes without checking them.
  if (!Text::isValidUtf8(text)) return std::nullopt;

  StringsTable table;
  Reader reader(text);
  for (;;) {
    if (!reader.skipSpace()) return std::nullopt;
    if (reader.atEnd()) return table;
    std::optional<std::string> key = reader.quoted();
    if (!key || !reader.skipSpace()) return std::nullopt;
    // A copy, since the key itself is still needed for the map; it stays the value when no equals
    // sign follows.
    std::string value = *key;
    if (reader.take('=')) {
      if (!reader.skipSpace()) return std::nullopt;
      std::optional<std::string> quotedValue = reader.quoted();
      if (!quotedValue || !reader.skipSpace()) return std::nullopt;
      value = std::move(*quotedValue);
    }
    // Required after the last entry too; a table that ends without it is rejected.
    if (!reader.take(';')) return std::nullopt;
    table.entries_.insert_or_assign(std::move(*key), std::move(value));
  }
}

std::optional<StringsTable> StringsTable::readFile(const std::string& path) {
  const PosixResult<WholeFile> file = Posix::readWholeAt(workingFolder(), path, maximumFileBytes, Follow::yes);
  if (!file) return std::nullopt;
  return parse(std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()));
}

std::optional<std::string> StringsTable::value(std::string_view key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vantle::platform
