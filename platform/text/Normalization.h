#pragma once

// The NFC step behind Text::nfc, with the normalizer handed in so that the path
// taken when ICU cannot give one is reachable. Pure and thread-safe.

#include <unicode/normalizer2.h>

#include <string>
#include <string_view>

namespace vantle::platform::Normalization {

// ICU's NFC normalizer, asked for once; null when ICU could not provide it (its
// data missing, or no memory). ICU owns it; it lives as long as the process.
[[nodiscard]] const icu::Normalizer2* nfcInstance();

// The decoded text (invalid UTF-8 read as U+FFFD) in NFC. Without a normalizer,
// or when normalizing fails, the decoded text unchanged: canonical equivalence
// then narrows to equality of scalars, so composed and decomposed spellings of
// a name count as different names, and every caller still gets an answer.
[[nodiscard]] std::string nfc(const icu::Normalizer2* normalizer, std::string_view text);

}  // namespace vantle::platform::Normalization
