#include "platform/text/PathText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

struct Row {
  const char* input;
  const char* expected;
};

// The disk's own answers.
std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// A machine laid out like the one the helper serves, without touching the disk:
// /tmp and /var are links into /private, /Users/ann/link a link to another volume.
std::optional<std::string> macLayout(const std::string& path) {
  static const std::map<std::string, std::string> items{
      {"/", "/"},
      {"/Applications", "/Applications"},
      {"/private", "/private"},
      {"/private/tmp", "/private/tmp"},
      {"/private/var", "/private/var"},
      {"/private/var/db", "/private/var/db"},
      {"/tmp", "/private/tmp"},
      {"/var", "/private/var"},
      {"/var/db", "/private/var/db"},
      {"/Users", "/Users"},
      {"/Users/ann", "/Users/ann"},
      {"/Users/ann/link", "/Volumes/Data/Real"},
      {"/Volumes", "/Volumes"},
      {"/Volumes/Data", "/Volumes/Data"},
      {"/Volumes/Data/Real", "/Volumes/Data/Real"},
  };
  const auto found = items.find(path);
  return found == items.end() ? std::nullopt : std::optional(found->second);
}

struct ResolveRow {
  const char* label;
  const char* input;
  const char* expected;
};

TEST(PathTextTest, LastComponentAndItsDeletion) {
  const Row last[] = {{"/tmp/scratch.tiff", "scratch.tiff"}, {"/tmp/scratch", "scratch"}, {"/tmp/", "tmp"},
                      {"scratch///", "scratch"},            {"/", "/"},                  {"", ""}};
  for (const Row& r : last) EXPECT_EQ(PathText::lastPathComponent(r.input), r.expected) << r.input;

  const Row deleting[] = {{"/tmp/scratch.tiff", "/tmp"}, {"/tmp/lock/", "/tmp"}, {"/tmp/", "/"},
                          {"/tmp", "/"},                {"/", "/"},             {"scratch.tiff", ""}};
  for (const Row& r : deleting) EXPECT_EQ(PathText::deletingLastPathComponent(r.input), r.expected) << r.input;
}

TEST(PathTextTest, ExtensionAndItsDeletion) {
  const Row extension[] = {{"/tmp/scratch.tiff", "tiff"}, {".scratch.tiff", "tiff"}, {"/tmp/scratch", ""},
                           {"/tmp/", ""},                 {"/tmp/scratch..tiff", "tiff"}, {".bashrc", ""},
                           {"Foo.app.zip", "zip"},        {"..", ""},                {"/a.b/c", ""}};
  for (const Row& r : extension) EXPECT_EQ(PathText::pathExtension(r.input), r.expected) << r.input;

  const Row deleting[] = {{"/tmp/scratch.tiff", "/tmp/scratch"}, {"/tmp/", "/tmp"},
                          {"scratch.bundle/", "scratch"},        {"scratch..tiff", "scratch."},
                          {".tiff", ".tiff"},                    {"/", "/"},
                          {"moved.plist", "moved"}};
  for (const Row& r : deleting) EXPECT_EQ(PathText::deletingPathExtension(r.input), r.expected) << r.input;
}

TEST(PathTextTest, ApplicationsAreNamedByTheLastExtensionInAnyCase) {
  struct Case {
    const char* label;
    const char* path;
  };
  const Case applications[] = {
      {"lower case", "Foo.app"},
      {"upper case", "Foo.APP"},
      {"mixed case", "/Applications/Foo.App"},
      {"a trailing slash", "/Applications/Foo.app/"},
      {"repeated trailing slashes", "/Applications/Foo.app//"},
      {"dots before the extension", "/Applications/Foo.Bar.app"},
  };
  const Case others[] = {
      {"an archive of one", "Foo.app.zip"},
      {"no extension", "/Applications/Foo"},
      {"the letters without a dot", "Fooapp"},
      {"an accented letter", "Foo.\xC3\xA1pp"},
      {"a letter one bit from ASCII", "Foo.!pp"},
      {"inside an application", "/Applications/Foo.app/Contents"},
      {"an application folder above", "/Applications.app/Foo"},
      {"a hidden name", "/Applications/.app"},
      {"a longer extension", "Foo.apps"},
      {"an empty extension", "Foo."},
      {"the root", "/"},
      {"nothing", ""},
  };
  for (const Case& c : applications) EXPECT_TRUE(PathText::hasApplicationExtension(c.path)) << c.label;
  for (const Case& c : others) EXPECT_FALSE(PathText::hasApplicationExtension(c.path)) << c.label;
}

TEST(PathTextTest, AppendingAComponentFixesSlashes) {
  EXPECT_EQ(PathText::appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
  // Doubled slashes anywhere, and a trailing one, whichever side brings them.
  const Row fixed[] = {{"//tmp", "/tmp/a"}, {"/tmp//lock", "/tmp/lock/a"}, {"tmp//", "tmp/a"},
                       {"//", "/a"},        {"/tmp/", "/tmp/a"},           {"tmp", "tmp/a"}};
  for (const Row& r : fixed) EXPECT_EQ(PathText::appendingPathComponent(r.input, "a"), r.expected) << r.input;
  EXPECT_EQ(PathText::appendingPathComponent("/tmp", "/a//b/"), "/tmp/a/b");
}

TEST(PathTextTest, InsideComparesWholePieces) {
  struct Case {
    const char* label;
    const char* path;
    const char* folder;
  };
  const Case inside[] = {
      {"the folder itself", "/Library/Caches", "/Library/Caches"},
      {"a child", "/Library/Caches/x", "/Library/Caches"},
      {"the root holds everything", "/Library/Caches/x", "/"},
      {"the root holds itself", "/", "/"},
      {"repeated and trailing slashes in the path", "//Library//Caches//x/", "/Library/Caches"},
      {"repeated and trailing slashes in the folder", "/Library/Caches/x", "//Library///Caches/"},
      {"canonically equal names", "/Users/Rene\xCC\x81/x", "/Users/Ren\xC3\xA9"},
      {"invalid bytes read alike as U+FFFD", "/a\xFF/x", "/a\xFE"},
      {"dot-dot is only a name here", "/Library/Caches/../Preferences", "/Library/Caches"},
  };
  const Case outside[] = {
      {"a text prefix only", "/Library/CachesX", "/Library/Caches"},
      {"a shorter sibling", "/Library/Cache", "/Library/Caches"},
      {"the folder's parent", "/Library", "/Library/Caches"},
      {"the root inside a folder", "/", "/Library"},
      {"letter case matters", "/library/caches/x", "/Library/Caches"},
      {"a compatibility form is another name", "/\xEF\xAC\x81les", "/files"},
      {"a common prefix in the middle", "/Library/CachesX/x", "/Library/Caches/x"},
  };
  for (const Case& c : inside) EXPECT_TRUE(PathText::isInside(c.path, c.folder)) << c.label;
  for (const Case& c : outside) EXPECT_FALSE(PathText::isInside(c.path, c.folder)) << c.label;
}

TEST(PathTextTest, FileURLStandardizingIsLexical) {
  const Row rows[] = {{"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/../a", "/a"},    {"//a//b/", "/a/b"},
                      {"/", "/"},         {"a/../../b", "../b"}, {"/a/b/..", "/a"}};
  for (const Row& r : rows) EXPECT_EQ(PathText::standardizedFileURLPath(r.input), r.expected) << r.input;
}

TEST(PathTextTest, ResolvingFollowsLinksAsFarAsItemsExist) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner");
  folder.makeLink("link", folder / "real");
  const std::string real = *realPath(folder.path());  // /tmp may itself be a link

  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/inner", realPath), real + "/real/inner");
  // A missing tail is kept as written below the resolved part.
  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/missing/x", realPath), real + "/real/missing/x");
  // ".." is taken against the real parent of the link's target.
  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/inner/..", realPath), real + "/real");
}

TEST(PathTextTest, StandardizingTakesDotDotAgainstTheRealParent) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner");
  folder.makeFolder("other");
  folder.makeLink("other/link", folder / "real/inner");
  const std::string real = *realPath(folder.path());

  // Through the link, ".." leads to the target's parent, not back to "other".
  EXPECT_EQ(PathText::standardizingPath(folder / "other/link/../x", realPath), real + "/real/x");
  EXPECT_EQ(PathText::standardizingPath(folder / "./other//", realPath), folder / "other");
}

TEST(PathTextTest, StandardizingAsksTheResolverOnlyAboutDotDotAndPrivate) {
  const ResolveRow rows[] = {
      {"slashes and dots", "//Applications/./", "/Applications"},
      {"dot-dot at the root", "/../Applications", "/Applications"},
      {"dot-dot through a link goes to the target's parent", "/Users/ann/link/../x", "/Volumes/Data/x"},
      {"dot-dot of a missing folder is lexical", "/Users/ann/missing/../x", "/Users/ann/x"},
      {"dot-dot after a link into /private", "/tmp/../x", "/private/x"},
      {"private dropped when the rest exists", "/private/var/db", "/var/db"},
      {"private kept when the rest does not exist", "/private/var/db/missing", "/private/var/db/missing"},
      {"a link elsewhere is not resolved", "/Users/ann/link/y", "/Users/ann/link/y"},
      {"private only as a whole component", "/privateer/var", "/privateer/var"},
      {"relative paths stay lexical", "a/./../b/", "a/../b"},
  };
  for (const ResolveRow& r : rows) EXPECT_EQ(PathText::standardizingPath(r.input, macLayout), r.expected) << r.label;
}

TEST(PathTextTest, ResolvingAsksTheResolverForTheLongestExistingPrefix) {
  const ResolveRow rows[] = {
      {"an existing item", "/var/db", "/var/db"},
      {"a link to another volume", "/Users/ann/link", "/Volumes/Data/Real"},
      {"a missing tail kept below the resolved link", "/Users/ann/link/y/z", "/Volumes/Data/Real/y/z"},
      {"dot-dot in the missing tail is lexical", "/Users/ann/link/y/../z", "/Volumes/Data/Real/z"},
      {"private dropped when the rest exists", "/private/tmp", "/tmp"},
      {"private kept when the rest does not exist", "/tmp/missing", "/private/tmp/missing"},
      {"nothing but the root exists", "/Nowhere/./x/..", "/Nowhere"},
  };
  for (const ResolveRow& r : rows) {
    EXPECT_EQ(PathText::resolvingSymlinksInPath(r.input, macLayout), r.expected) << r.label;
  }
}

TEST(PathTextTest, WithoutAnswersFromTheResolverPathsStayLexical) {
  int asked = 0;
  const PathText::Resolve counting = [&asked](const std::string&) {
    ++asked;
    return std::optional<std::string>();
  };
  EXPECT_EQ(PathText::resolvingSymlinksInPath("a/./b/../c", counting), "a/c");
  EXPECT_EQ(PathText::standardizingPath("a/./b/../c", counting), "a/b/../c");
  EXPECT_EQ(asked, 0) << "a relative path never reaches the resolver";

  EXPECT_EQ(PathText::resolvingSymlinksInPath("/private/tmp/../x", counting), "/private/x");
  EXPECT_EQ(PathText::standardizingPath("/private/tmp/../x", counting), "/private/x");
  EXPECT_GT(asked, 0);

  const PathText::Resolve empty;
  EXPECT_EQ(PathText::resolvingSymlinksInPath("/private/tmp/../x", empty), "/private/x");
  EXPECT_EQ(PathText::standardizingPath("/var/../x", empty), "/x");
}

}  // namespace
}  // namespace vantle::platform
