/*
 * Brings text to NFC by decoding UTF-8 into an ICU string, normalizing it where needed and
 * encoding it again.
 */
#include "platform/text/Normalization.h"

#include <unicode/unistr.h>

namespace vantle::platform::Normalization {
namespace {

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

const icu::Normalizer2* nfcInstance() {
  // The static is initialized once, even with several threads calling; a null from a failed lookup
  // is kept too.
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

std::string nfc(const icu::Normalizer2* normalizer, std::string_view text) {
  // fromUTF8 substitutes U+FFFD for every maximal invalid subpart.
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (normalizer == nullptr) return toUtf8(source);
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return toUtf8(source);
  // ICU calls do nothing when handed a failed status, so an error from isNormalized must be
  // cleared first.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = normalizer->normalize(source, status);
  return U_SUCCESS(status) ? toUtf8(normal) : toUtf8(source);
}

}  // namespace vantle::platform::Normalization
