/*
 * Checks reading, building and rewriting of URLs through text round trips and small tables of
 * cases. Text enters through Url::parse, or a plain path through Url::fileURL, and both give an
 * optional that is empty when the input is refused. The scheme, host and encoded path come back as
 * written, while path() and queryItems() decode percent escapes. An absent part is kept apart from
 * an empty one, so many expectations turn on std::nullopt against an empty string. Lookup of a
 * single query item is held to the same answer as a search of the full list.
 */
#include "link/Url.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantle {
namespace {

using Items = std::vector<Url::QueryItem>;

TEST(UrlTest, ParseAcceptsWellFormedReferencesAndRefusesTheRest) {
  struct Case {
    const char* label;
    // A std::string rather than a char pointer, because the raw NUL row passes an explicit length
    // of 26; a pointer would end the text at the NUL and the row would test a shorter, well-formed
    // URL.
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"link", "vantle://open?path=/A.app", true},
      {"file URL", "file:///Applications/A.app/", true},
      {"relative reference", "/Applications/A.app", true},
      {"no authority", "vantle:open?path=/A.app", true},
      {"raw space", "vantle://open?path=/Some App.app", false},
      {"bad escape", "vantle://open?path=%ZZ", false},
      {"cut escape", "vantle://open?path=%2", false},
      {"raw NUL", std::string("vantle://open?path=/A\0.app", 26), false},
      {"raw non-ASCII", "vantle://open?path=/\xC3\xA9.app", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Url::parse(c.text).has_value(), c.accepted) << c.label;
}

// Letter case in the scheme and host survives parsing. path() both decodes %20 and drops the
// trailing slash, so hasDirectoryPath() is what still tells that the slash was there.
TEST(UrlTest, PartsAreReadAsWritten) {
  const Url url = *Url::parse("VANTLE://OPEN/some%20where/?x=1&y#frag");
  EXPECT_EQ(url.scheme(), "VANTLE");
  EXPECT_EQ(url.percentEncodedHost(), "OPEN");
  EXPECT_EQ(url.percentEncodedPath(), "/some%20where/");
  EXPECT_EQ(url.path(), "/some where");
  EXPECT_TRUE(url.hasDirectoryPath());
  EXPECT_EQ(url.queryItems(), (Items{{"x", "1"}, {"y", std::nullopt}}));

  EXPECT_EQ(Url::parse("vantle://%6Fpen")->percentEncodedHost(), "%6Fpen");
  EXPECT_EQ(Url::parse("file:///")->percentEncodedHost(), "");
  EXPECT_FALSE(Url::parse("vantle:open")->percentEncodedHost().has_value());
  // Without a "?" there is no list. A bare "?" gives a list of one item with an empty name and no
  // value, so the two must not be merged into one empty result.
  EXPECT_FALSE(Url::parse("vantle://open#x")->queryItems().has_value());
  EXPECT_EQ(Url::parse("vantle://open?")->queryItems(), (Items{{"", std::nullopt}}));
}

TEST(UrlTest, FileURLsGiveBackEveryPathByteForByte) {
  // Paths are treated as bytes. The literal %41%2F must come back as those characters rather than
  // as "A/", double slashes and dot segments are not tidied, and composed and decomposed accents
  // stay different. The NUL entry needs its length of 9 for the bytes after the NUL to count.
  const std::string paths[] = {
      "/",
      "/Applications/Some App.app",
      "/a&b=c#d%e+f?g;h,i'j\"k<l>m\\n[o]p{q}r|s^t`u@v$w!x*y(z)~",
      "/Applications/Caf\xC3\xA9.app",   // composed é
      "/Applications/Cafe\xCC\x81.app",  // e + combining acute, kept decomposed
      "/Applications/%41%2F.app",
      "/tmp//double/./dots/../x",
      std::string("/nul\0byte", 9),
      "/\xF0\x9F\x98\x80/\xE6\x97\xA5\xE6\x9C\xAC.app",
  };
  for (const std::string& path : paths) {
    for (bool directory : {false, true}) {
      const std::optional<Url> url = Url::fileURL(path, directory);
      ASSERT_TRUE(url) << path;
      EXPECT_TRUE(url->isFileURL());
      EXPECT_EQ(url->path(), path);
      // The root ends in a slash whatever the flag says, so it reads as a folder even when
      // directory is false.
      EXPECT_EQ(url->hasDirectoryPath(), directory || path == "/") << path;
      EXPECT_EQ(Url::parse(url->string()), url) << "the text reads back to the same URL";
    }
  }
  EXPECT_EQ(Url::fileURL("/Applications/Some App.app", true)->string(), "file:///Applications/Some%20App.app/");
  // A file URL needs an absolute path, so a relative or empty one gives no value, whatever the
  // directory flag.
  EXPECT_FALSE(Url::fileURL("Applications/A.app", false));
  EXPECT_FALSE(Url::fileURL("", true));
}

// The extension keeps its letter case, comes from the last path component and ignores the query:
// a.b.app?path=/c.txt gives "app". A name that is nothing but a leading dot and text, such as
// .app, has no extension.
TEST(UrlTest, PathExtensionIsThatOfTheLastComponent) {
  EXPECT_EQ(Url::fileURL("/x/Tool.APP", true)->pathExtension(), "APP");
  EXPECT_EQ(Url::fileURL("/x/Tool.app/Contents", true)->pathExtension(), "");
  EXPECT_EQ(Url::fileURL("/x/.app", false)->pathExtension(), "");
  EXPECT_EQ(Url::parse("vantle://open/a.b.app?path=/c.txt")->pathExtension(), "app");
}

TEST(UrlTest, QueryItemsDecodeEveryByteAndKeepPlusSigns) {
  // Items are split before they are decoded, so %26%3D%23 becomes the value "&=#" without starting
  // a new item. The first "=" ends the name, which leaves "x=y" as the value of g.
  const Url url = *Url::parse("x://h?a=1+2&b=%26%3D%23&c=&d&=e&f=%00after&g=x=y&pa%74h=%2F");
  EXPECT_EQ(url.queryItems(), (Items{{"a", "1+2"},
                                     {"b", "&=#"},
                                     {"c", ""},
                                     {"d", std::nullopt},
                                     {"", "e"},
                                     {"f", std::string("\0after", 6)},
                                     {"g", "x=y"},
                                     {"path", "/"}}));
}

// Bytes that decode to invalid UTF-8 lose the value but keep the item. When the name is the
// invalid part it reads as empty and the value goes too, so %FF=1 becomes an empty name with
// nothing beside it.
TEST(UrlTest, QueryItemsThatAreNotUtf8HaveNoValue) {
  EXPECT_EQ(Url::parse("x://h?path=%FF%FE")->queryItems(), (Items{{"path", std::nullopt}}));
  EXPECT_EQ(Url::parse("x://h?%FF=1")->queryItems(), (Items{{"", std::nullopt}}));
}

TEST(UrlTest, TheFirstQueryItemOfANameIsTheOneTheListWouldShowFirst) {
  struct Case {
    const char* label;
    std::string text;
    const char* name;
    std::optional<Url::QueryItem> expected;
  };
  // The first item with a matching decoded name wins even if its value is missing or unreadable; a
  // later usable one is not sought. The last row puts 100000 empty items ahead of the match.
  const Case cases[] = {
      {"the first of several", "x://h?a=1&path=/a&path=/b", "path", Url::QueryItem{"path", "/a"}},
      {"an escaped name counts", "x://h?pa%74h=/a", "path", Url::QueryItem{"path", "/a"}},
      {"letter case counts", "x://h?Path=/a", "path", std::nullopt},
      {"the first has no value", "x://h?path&path=/b", "path", Url::QueryItem{"path", std::nullopt}},
      {"the first value is not UTF-8", "x://h?path=%FF&path=/b", "path", Url::QueryItem{"path", std::nullopt}},
      {"a name that is not UTF-8 reads as empty", "x://h?%FF=1&=2", "", Url::QueryItem{"", std::nullopt}},
      {"an empty query holds one empty item", "x://h?", "", Url::QueryItem{"", std::nullopt}},
      {"no query", "x://h#path=/a", "path", std::nullopt},
      {"far behind empty items", "x://h?" + std::string(100000, '&') + "path=/a", "path", Url::QueryItem{"path", "/a"}},
  };
  for (const Case& c : cases) {
    const Url url = *Url::parse(c.text);
    EXPECT_EQ(url.firstQueryItem(c.name), c.expected) << c.label;

    // Works out the same answer by searching the decoded list. It stays empty both when there is
    // no query and when no name matches, which is how firstQueryItem reports those two cases.
    std::optional<Url::QueryItem> listed;
    if (const std::optional<Items> items = url.queryItems()) {
      const auto first = std::ranges::find(*items, std::string(c.name), &Url::QueryItem::name);
      if (first != items->end()) listed = *first;
    }
    EXPECT_EQ(listed, c.expected) << c.label << ": the same as the full list";
  }
}

TEST(UrlTest, ReplacingQueryItemsEncodesAndKeepsTheRest) {
  const Url base = *Url::parse("x://h/p?old=1#frag");
  const Items items{{"a b", "&=#%+/?"}, {"flag", std::nullopt}};
  const std::optional<Url> url = base.replacingQueryItems(items);
  ASSERT_TRUE(url);
  // The name's space becomes %20, and "+" is written as %2B although reading leaves a raw plus
  // alone. The slash stays as it is, and an item without a value is written without "=", so it
  // reads back as having none.
  EXPECT_EQ(url->string(), "x://h/p?a%20b=%26%3D%23%25%2B/%3F&flag#frag");
  EXPECT_EQ(url->queryItems(), items);
  EXPECT_EQ(url->path(), "/p");

  // With no query to replace, one is added.
  EXPECT_EQ(Url::parse("x://h")->replacingQueryItems(Items{{"k", "v"}})->string(), "x://h?k=v");
}

}  // namespace
}  // namespace vantle
