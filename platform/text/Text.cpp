#include "platform/text/Text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/text/Normalization.h"

namespace vantle::platform::Text {
namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// fromUTF8 already substitutes U+FFFD for every maximal invalid subpart.
icu::UnicodeString fromUtf8(std::string_view bytes) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// Whether any scalar of the bytes satisfies the test; an invalid sequence reads as a negative value.
template <typename Test>
bool anyScalar(std::string_view bytes, Test test) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (test(c)) return true;
  }
  return false;
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return toUtf8(fromUtf8(bytes));
}

bool isValidUtf8(std::string_view bytes) {
  return !anyScalar(bytes, [](UChar32 c) { return c < 0; });
}

std::string nfc(std::string_view text) { return Normalization::nfc(Normalization::nfcInstance(), text); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view text) { return std::hash<std::string>{}(nfc(text)); }

std::string lowercased(std::string_view text) {
  icu::UnicodeString s = fromUtf8(text);
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

namespace {

char asciiLowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return asciiLowered(x) == asciiLowered(y); });
}

std::string lowercasedComposed(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) c = asciiLowered(c);
    return out;
  }
  return nfc(lowercased(text));
}

std::string truncatedToGraphemes(std::string_view text, std::size_t maxBytes) {
  const std::string decoded = decodeUtf8(text);
  if (decoded.size() <= maxBytes) return decoded;

  const icu::UnicodeString s = fromUtf8(decoded);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || clusters == nullptr) return {};
  clusters->setText(s);

  // Walk the cluster boundaries, counting the UTF-8 size of each cluster.
  std::size_t bytes = 0;
  int32_t kept = 0;
  for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
       start = end, end = clusters->next()) {
    std::string cluster;
    s.tempSubStringBetween(start, end).toUTF8String(cluster);
    if (bytes + cluster.size() > maxBytes) break;
    bytes += cluster.size();
    kept = end;
  }
  return toUtf8(s.tempSubStringBetween(0, kept));
}

bool containsGeneralCategoryControl(std::string_view text) {
  return anyScalar(text, [](UChar32 c) { return c >= 0 && u_charType(c) == U_CONTROL_CHAR; });
}

}  // namespace vantle::platform::Text
