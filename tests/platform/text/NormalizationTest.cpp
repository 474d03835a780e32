#include "platform/text/Normalization.h"

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

TEST(NormalizationTest, WithoutANormalizerTheDecodedTextComesBackUnchanged) {
  struct Case {
    const char* label;
    std::string text;
    std::string composed;  // with ICU's normalizer
    std::string fallback;  // without one
  };
  const Case cases[] = {
      {"decomposed accent", "Cafe\xCC\x81", "Caf\xC3\xA9", "Cafe\xCC\x81"},
      {"composed accent", "Caf\xC3\xA9", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"invalid byte still replaced", "a\xFF", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
      {"empty", "", "", ""},
  };
  ASSERT_NE(Normalization::nfcInstance(), nullptr) << "this machine's ICU gives its normalizer";
  for (const Case& c : cases) {
    EXPECT_EQ(Normalization::nfc(Normalization::nfcInstance(), c.text), c.composed) << c.label;
    EXPECT_EQ(Normalization::nfc(nullptr, c.text), c.fallback) << c.label;
  }
}

}  // namespace
}  // namespace vantle::platform
