#include "privileged/base/PathComponents.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using PathComponents::RuleFailure;
using Parts = std::vector<std::string>;

TEST(PathComponentsTest, SplitsAtSlashesDroppingEmptyPieces) {
  struct Case {
    const char* label;
    std::string path;
    Parts expected;
  };
  const Case cases[] = {
      {"root", "/", {}},
      {"empty", "", {}},
      {"repeated and trailing slashes", "//Library///Caches/", {"Library", "Caches"}},
      {"relative", "relative/path", {"relative", "path"}},
      {"dots kept as written", "/a/./b/..", {"a", ".", "b", ".."}},
      {"invalid byte replaced", "/a\xFFz", {"a\xEF\xBF\xBDz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PathComponents::components(c.path), c.expected) << c.label;
}

TEST(PathComponentsTest, InsideTestsCompareWholeComponents) {
  struct Case {
    const char* label;
    const char* path;
    const char* folder;
    bool inside;
    bool strictly;
  };
  const Case cases[] = {
      {"same folder", "/Library/Caches", "/Library/Caches", true, false},
      {"child", "/Library/Caches/x", "/Library/Caches", true, true},
      {"text prefix only", "/Library/CachesX", "/Library/Caches", false, false},
      {"root holds everything", "/a", "/", true, true},
      {"root in root", "/", "/", true, false},
      {"slashes do not matter", "//Library//Caches//x/", "/Library/Caches", true, true},
      {"the same folder however slashed", "/Library//Caches/", "//Library/Caches", true, false},
      {"letter case matters", "/library/caches/x", "/Library/Caches", false, false},
      {"canonically equal names match", "/Users/Rene\xCC\x81/x", "/Users/Ren\xC3\xA9", true, true},
      {"folder below path", "/Library", "/Library/Caches", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathComponents::isInside(c.path, c.folder), c.inside) << c.label;
    EXPECT_EQ(PathComponents::isStrictlyInside(c.path, c.folder), c.strictly) << c.label;
  }
}

TEST(PathComponentsTest, ApplicationsByExtensionInAnyCase) {
  for (const char* yes : {"Foo.app", "Foo.APP", "/Applications/Foo.App", "/Applications/Foo.app/"}) {
    EXPECT_TRUE(PathComponents::isApplication(yes)) << yes;
  }
  // A hidden name has no extension: ".app" is no application.
  for (const char* no : {"Foo.app.zip", "Foo", "/Applications.app/Foo", "Fooapp", ".app", "/Applications/.app"}) {
    EXPECT_FALSE(PathComponents::isApplication(no)) << no;
  }
  EXPECT_EQ(PathComponents::enclosingApplication("/Applications/Suite/Tool.app/Contents/Helper.app/x"),
            "/Applications/Suite/Tool.app");
  EXPECT_EQ(PathComponents::enclosingApplication("/Applications/Foo.app"), "/Applications/Foo.app");
  EXPECT_EQ(PathComponents::enclosingApplication("/Library/Foo"), std::nullopt);
}

TEST(PathComponentsTest, ControlCharactersAreTheAsciiOnes) {
  for (const char* yes : {"/a\tb", "/a\nb", "/a\x7F", "\x01"}) {
    EXPECT_TRUE(PathComponents::hasControlCharacter(yes)) << yes;
  }
  // An accented letter and an ellipsis are multi-byte, never control characters.
  for (const char* no : {"/Caf\xC3\xA9", "/Wait\xE2\x80\xA6", "/plain path"}) {
    EXPECT_FALSE(PathComponents::hasControlCharacter(no)) << no;
  }
}

TEST(PathComponentsTest, ParentPathOfAComponentList) {
  EXPECT_EQ(PathComponents::parentPath({"x"}), "/");
  EXPECT_EQ(PathComponents::parentPath({"Users", "ann", "x"}), "/Users/ann");
}

TEST(PathComponentsTest, AChildPathHasOneSlashBeforeItsName) {
  EXPECT_EQ(PathComponents::childPath("/", "x"), "/x");
  EXPECT_EQ(PathComponents::childPath("/Users/ann", ".Trash"), "/Users/ann/.Trash");
}

TEST(PathComponentsTest, PathRulesFailInTheirOrder) {
  struct Case {
    const char* label;
    std::string path;
    std::optional<RuleFailure> expected;
  };
  const Case cases[] = {
      {"plain absolute path", "/Library/Caches", std::nullopt},
      {"dot-prefixed names are names", "/a/.b/..b/b.", std::nullopt},
      {"relative path, even with components", "relative/path", RuleFailure::notAbsolute},
      {"relative with a tab: absolute rule first", "a\tb", RuleFailure::notAbsolute},
      {"tab", "/a\tb", RuleFailure::controlCharacter},
      {"newline before a dot-dot", "/a\n/../b", RuleFailure::controlCharacter},
      {"DEL", "/a\x7F", RuleFailure::controlCharacter},
      {"root alone", "/", RuleFailure::noComponents},
      {"only slashes", "///", RuleFailure::noComponents},
      {"dot component", "/a/./b", RuleFailure::relativeComponent},
      {"dot-dot component", "/a/../b", RuleFailure::relativeComponent},
      {"trailing dot-dot", "/a/..", RuleFailure::relativeComponent},
  };
  for (const Case& c : cases) EXPECT_EQ(PathComponents::firstBrokenRule(c.path), c.expected) << c.label;
}

}  // namespace
}  // namespace vantle
