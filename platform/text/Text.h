#pragma once

// Unicode text rules the helper shares with the platform it stands in for:
// UTF-8 decoding, canonical equivalence, lower-casing and grapheme-safe cutting.
// Every function is pure and thread-safe; text in and out is UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::platform::Text {

// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decodeUtf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 as they stand.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// Normalization Form C of the (decoded) text. Should ICU fail to give its
// normalizer, the decoded text unchanged (see Normalization::nfc).
[[nodiscard]] std::string nfc(std::string_view text);

// Canonical equivalence: equal once both sides are in NFC. Narrows to equality
// of scalars in the case above, never wider.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);

// A hash that agrees with canonicallyEqual.
[[nodiscard]] std::size_t canonicalHash(std::string_view text);

// Full Unicode lower-casing (locale-independent; "ẞ" -> "ß", "İ" -> "i̇").
[[nodiscard]] std::string lowercased(std::string_view text);

// Whether every byte is ASCII (below 0x80): text whose letter case needs no Unicode tables.
[[nodiscard]] bool isAscii(std::string_view bytes);
// Equality with A-Z taken as a-z and every other byte as it is: for ASCII texts, what
// comparing their lowercased forms answers.
[[nodiscard]] bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// The form in which names are compared without regard to case: full lower-casing in
// canonical composition (invalid bytes read as U+FFFD), so that byte equality of two
// results is canonical equivalence of the lower-cased texts. ASCII, most names, is
// lower-cased byte by byte.
[[nodiscard]] std::string lowercasedComposed(std::string_view text);

// The longest prefix of whole extended grapheme clusters whose UTF-8 form fits
// in maxBytes. A cluster is never split, so an accent never loses its base.
[[nodiscard]] std::string truncatedToGraphemes(std::string_view text, std::size_t maxBytes);

// Whether any scalar of the text (invalid bytes read as U+FFFD) has the Unicode
// general category Control (Cc): U+0000-U+001F and U+007F-U+009F. This is the
// open link's rule. The helper's path rule is narrower on purpose: it refuses the
// ASCII controls only (bytes below 0x20 and 0x7F) and looks at bytes, not scalars.
[[nodiscard]] bool containsGeneralCategoryControl(std::string_view text);

// Hash and equality functors for unordered containers keyed by canonical text.
struct CanonicalHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return canonicalHash(text); }
};
struct CanonicalEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};

}  // namespace vantle::platform::Text
