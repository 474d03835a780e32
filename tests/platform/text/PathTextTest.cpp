#include "platform/text/PathText.h"

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

struct Row {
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

TEST(PathTextTest, AppendingAComponentFixesSlashes) {
  EXPECT_EQ(PathText::appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
  EXPECT_EQ(PathText::appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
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

  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/inner"), folder / "real/inner");
  // A missing tail is kept as written below the resolved part.
  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/missing/x"), folder / "real/missing/x");
  // ".." is taken against the real parent of the link's target.
  EXPECT_EQ(PathText::resolvingSymlinksInPath(folder / "link/inner/.."), folder / "real");
}

TEST(PathTextTest, StandardizingTakesDotDotAgainstTheRealParent) {
  testing::TemporaryFolder folder;
  folder.makeFolder("real/inner");
  folder.makeFolder("other");
  folder.makeLink("other/link", folder / "real/inner");

  // Through the link, ".." leads to the target's parent, not back to "other".
  EXPECT_EQ(PathText::standardizingPath(folder / "other/link/../x"), folder / "real/x");
  EXPECT_EQ(PathText::standardizingPath(folder / "./other//"), folder / "other");
}

}  // namespace
}  // namespace vantle::platform
