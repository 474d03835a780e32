#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantle::platform {
namespace {

TEST(TextTest, DecodeReplacesEachInvalidSequenceAndKeepsValidText) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ASCII", "Library", "Library"},
      {"valid accents", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated two-byte sequence", "a\xC3", "a\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"byte 0xFF", "x\xFFy", "x\xEF\xBF\xBDy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text::decodeUtf8(c.bytes), c.expected) << c.label;
    EXPECT_TRUE(Text::isValidUtf8(Text::decodeUtf8(c.bytes))) << c.label;
  }
}

TEST(TextTest, CanonicalEquivalenceJoinsComposedAndDecomposedForms) {
  const std::string composed = "Caf\xC3\xA9";     // é as one code point
  const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute
  EXPECT_TRUE(Text::canonicallyEqual(composed, decomposed));
  EXPECT_EQ(Text::canonicalHash(composed), Text::canonicalHash(decomposed));
  EXPECT_EQ(Text::nfc(decomposed), composed);

  std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> set{composed};
  EXPECT_TRUE(set.contains(decomposed));

  // Compatibility forms are not canonical: the ligature ﬁ stays apart from "fi".
  EXPECT_FALSE(Text::canonicallyEqual("\xEF\xAC\x81", "fi"));
  // Equivalence keeps letter case.
  EXPECT_FALSE(Text::canonicallyEqual("Library", "library"));
}

TEST(TextTest, LowercasingIsFullAndLocaleIndependent) {
  EXPECT_EQ(Text::lowercased("LIBRARY/Caches"), "library/caches");
  EXPECT_EQ(Text::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  // İ lower-cases to i + combining dot above in the root locale, not to a dotless form.
  EXPECT_EQ(Text::lowercased("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(Text::lowercased("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x82");  // ΣΟΣ, final sigma
}

TEST(TextTest, CaselessFormIsLowerCasedAndComposed) {
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"ASCII, byte by byte", "Library/CACHES", "library/caches"},
      {"composed accent", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
      {"decomposed accent composed", "E\xCC\x81", "\xC3\xA9"},
      {"capital sharp s", "STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},
      {"invalid bytes as U+FFFD", "A\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::lowercasedComposed(c.text), c.expected) << c.label;
}

// The ASCII answer must be the one lowercased would give, and never wider.
TEST(TextTest, AsciiCaseIsIgnoredOnlyForTheLettersAToZ) {
  const struct {
    const char* label;
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"letters of either case", "Local Storage", "LOCAL storage", true},
      {"one text longer", "app", "apps", false},
      {"bytes one bit apart that are no letters", "@[", "`{", false},
      {"a non-ASCII letter is taken as it is", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::equalIgnoringAsciiCase(c.a, c.b), c.equal) << c.label;
  EXPECT_TRUE(Text::isAscii("Library/Caches"));
  EXPECT_TRUE(Text::isAscii(""));
  EXPECT_FALSE(Text::isAscii("caf\xC3\xA9"));
  EXPECT_FALSE(Text::isAscii(std::string("a\x80", 2)));
}

TEST(TextTest, TruncationKeepsWholeGraphemeClustersWithinTheBudget) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  const std::string eAcute = "e\xCC\x81";                              // 3 bytes, one cluster
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman: 11 bytes
  const Case cases[] = {
      {"fits whole", "abc", 3, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"accent never split from its base", "a" + eAcute, 3, "a"},
      {"accent kept when it fits", "a" + eAcute + "b", 4, "a" + eAcute},
      {"joined emoji is one cluster", "x" + family, 10, "x"},
      {"zero budget", "abc", 0, ""},
      {"invalid bytes count as U+FFFD", "ab\xFF", 4, "ab"},
  };
  for (const Case& c : cases) {
    const std::string cut = Text::truncatedToGraphemes(c.text, c.budget);
    EXPECT_EQ(cut, c.expected) << c.label;
    EXPECT_LE(cut.size(), c.budget) << c.label;
  }
}

TEST(TextTest, ControlCharactersAreTheUnicodeControlCategory) {
  for (const std::string& yes : {std::string("a\tb"), std::string("a\0b", 3), std::string("\x7F"),
                                 std::string("\xC2\x85") /* NEL */, std::string("\xC2\x9F") /* last C1 control */}) {
    EXPECT_TRUE(Text::containsGeneralCategoryControl(yes)) << yes;
  }
  // Invalid bytes, format characters and ordinary letters are not controls.
  for (const std::string no : {"plain", "\xE2\x80\x8B" /* zero-width space */, "\xFF", "Caf\xC3\xA9",
                               "\xC2\xA0" /* no-break space, just past the C1 block */}) {
    EXPECT_FALSE(Text::containsGeneralCategoryControl(no)) << no;
  }
}

}  // namespace
}  // namespace vantle::platform
