/*
 * Checks the rules for the links that ask the application to open another one: which selection
 * qualifies, how a path is written into a link, and which links are read back. Most tests are
 * tables of cases, with readBack() taking link text through parsing and checking to a plain path
 * or nothing. The last tests cover finding the application around an extension and choosing the
 * folders to watch, the final one against the machine's own mount table.
 */
#include "link/OpenRequest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/MountedVolumes.h"
#include "platform/posix/MountInfo.h"

namespace vantle {
namespace {

// For a directory the URL ends in a slash, which matters when URLs are compared; pass false for a
// plain file.
Url file(const std::string& path, bool directory = true) { return *Url::fileURL(path, directory); }
Url parsed(const std::string& text) { return *Url::parse(text); }

// Gives nullopt both for text that is no URL and for a URL that is refused, so the tables below do
// not tell the two apart.
std::optional<std::string> readBack(const std::string& linkText) {
  const std::optional<Url> url = Url::parse(linkText);
  if (!url) return std::nullopt;
  const std::optional<Url> application = OpenRequest::applicationURL(*url);
  if (!application) return std::nullopt;
  return application->path();
}

TEST(OpenRequestTest, OnlyOneSelectedApplicationOutsideTheSystemFoldersIsChosen) {
  struct Case {
    const char* label;
    std::vector<Url> selected;
    bool chosen;
  };
  // The selection must be exactly one item ending in .app, in capitals or not. Paths below /System
  // are refused, but the data volume mounted there is not, and /SystemTools passes because whole
  // components are compared.
  const Case cases[] = {
      {"one application", {file("/Applications/Some App.app")}, true},
      {"a folder named in capitals", {file("/Users/ann/Tool.APP")}, true},
      {"a plain file URL", {file("/Applications/Editor.app", false)}, true},
      {"nothing selected", {}, false},
      {"two items, one an application", {file("/Applications/A.app"), file("/Users/ann/notes.txt", false)}, false},
      {"two applications", {file("/Applications/A.app"), file("/Applications/B.app")}, false},
      {"not an application", {file("/Applications/Notes")}, false},
      {"an application's contents", {file("/Applications/A.app/Contents")}, false},
      {"system application", {file("/System/Applications/Calculator.app")}, false},
      {"system utility", {file("/System/Applications/Utilities/Terminal.app")}, false},
      {"data volume", {file("/System/Volumes/Data/Applications/Editor.app")}, true},
      {"a name that only begins like System", {file("/SystemTools/Editor.app")}, true},
  };
  for (const Case& c : cases) {
    const std::optional<Url> chosen = OpenRequest::application(c.selected);
    EXPECT_EQ(chosen.has_value(), c.chosen) << c.label;
    if (chosen) {
      // The URL comes back as it was selected, so the plain file URL does not turn into a
      // directory URL.
      EXPECT_EQ(*chosen, c.selected.front()) << c.label << ": the selected URL itself";
    }
  }
}

TEST(OpenRequestTest, TheLinkIsWrittenInItsFixedForm) {
  // A space becomes %20, while the slashes stay as they are.
  EXPECT_EQ(OpenRequest::link("/Applications/Some App.app")->string(),
            "vantle://open?path=/Applications/Some%20App.app");
  // & and = separate items and values in a query, so inside a path they must be escaped.
  EXPECT_EQ(OpenRequest::link("/Applications/R&D=1.app")->string(), "vantle://open?path=/Applications/R%26D%3D1.app");
  // The byte FF does not occur in UTF-8, so no link is made, rather than one that reads back as
  // another path.
  EXPECT_FALSE(OpenRequest::link("/Applications/\xFF.app")) << "not UTF-8";
}

TEST(OpenRequestTest, EveryAwkwardPathReadsBackExactly) {
  struct Case {
    const char* label;
    std::string path;
  };
  // Each row would come back changed if a step were missed. A percent sign must itself be escaped,
  // or "%20%41" would read back as a space and an A; a plus must not turn into a space; the & in
  // "x&path=" must not begin a second item. The two accents look alike but differ in bytes, so
  // nothing may normalize them. The row at the limit has 1 + 1019 + 4 = 1024 bytes.
  const Case cases[] = {
      {"spaces", "/Applications/Some App.app"},
      {"ampersand", "/Applications/R&D.app"},
      {"equals sign", "/Applications/a=b.app"},
      {"number sign", "/Applications/C# Studio.app"},
      {"percent sign", "/Applications/100% Done.app"},
      {"something that looks escaped", "/Applications/%20%41.app"},
      {"plus sign", "/Applications/Notepad++.app"},
      {"question mark", "/Applications/Why?.app"},
      {"another item inside", "/Applications/x&path=/Evil.app"},
      {"composed accent", "/Applications/Caf\xC3\xA9.app"},
      {"decomposed accent", "/Applications/Cafe\xCC\x81.app"},
      {"other scripts", "/Applications/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x9F\xD1\x80\xD0\xB8.app"},
      {"emoji", "/Applications/\xF0\x9F\x8E\xB5 Tunes.app"},
      {"quotes and shell signs", "/Applications/'$(x)`;|\".app"},
      {"backslash and brackets", "/Applications/a\\b[c]{d}.app"},
      {"double slash", "/Applications//A.app"},
      {"tilde", "/Users/ann/~/A.app"},
      {"exactly at the limit", "/" + std::string(1019, 'a') + ".app"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> link = OpenRequest::link(c.path);
    ASSERT_TRUE(link) << c.label;
    EXPECT_EQ(readBack(link->string()), c.path) << c.label << ": " << link->string();
  }
}

TEST(OpenRequestTest, ReadingALinkChecksSchemeHostAndTheFirstPathItem) {
  struct Case {
    const char* label;
    std::string link;
    std::optional<std::string> path;
  };
  // The first item named path decides, even when it has no value or a refused one and a later item
  // would pass. Item names are compared after unescaping and with their case, so pa%74h counts and
  // Path does not. The host may be in capitals but not escaped, and a port is ignored. Control
  // characters are refused after unescaping, among them C2 85, while the line separator E2 80 A8
  // is allowed.
  const Case cases[] = {
      {"plain", "vantle://open?path=/Applications/A.app", "/Applications/A.app"},
      {"host in capitals", "vantle://OPEN?path=/Applications/A.app", "/Applications/A.app"},
      {"scheme in capitals", "VANTLE://open?path=/Applications/A.app", "/Applications/A.app"},
      {"extension in capitals", "vantle://open?path=/Applications/A.APP", "/Applications/A.APP"},
      {"first path item wins", "vantle://open?x=1&path=/Applications/A.app&path=/Other.app", "/Applications/A.app"},
      {"first path item decides", "vantle://open?path=/Notes&path=/Applications/A.app", std::nullopt},
      {"a fragment after the query", "vantle://open?path=/Applications/A.app#x", "/Applications/A.app"},
      {"item name in another case", "vantle://open?Path=/Applications/A.app", std::nullopt},
      {"escaped item name", "vantle://open?pa%74h=/Applications/A.app", "/Applications/A.app"},
      {"path without value", "vantle://open?path&path=/Applications/A.app", std::nullopt},
      {"empty value", "vantle://open?path=", std::nullopt},
      {"no query", "vantle://open", std::nullopt},
      {"other scheme", "https://open?path=/Applications/A.app", std::nullopt},
      {"other host", "vantle://run?path=/Applications/A.app", std::nullopt},
      {"escaped host", "vantle://%6Fpen?path=/Applications/A.app", std::nullopt},
      {"no host", "vantle:open?path=/Applications/A.app", std::nullopt},
      {"port", "vantle://open:1?path=/Applications/A.app", "/Applications/A.app"},
      {"relative path", "vantle://open?path=Applications/A.app", std::nullopt},
      {"not an application", "vantle://open?path=/Applications/Notes", std::nullopt},
      {"not UTF-8", "vantle://open?path=/Applications/%FF.app", std::nullopt},
      {"tab", "vantle://open?path=/Applications/A%09B.app", std::nullopt},
      {"line feed", "vantle://open?path=/Applications/A%0A.app", std::nullopt},
      {"NUL before the extension", "vantle://open?path=/Applications/A.app%00.txt", std::nullopt},
      {"NUL after the extension", "vantle://open?path=/Applications/A%00.app", std::nullopt},
      {"delete", "vantle://open?path=/Applications/A%7F.app", std::nullopt},
      {"C1 control (NEL)", "vantle://open?path=/Applications/A%C2%85.app", std::nullopt},
      {"line separator is not a control", "vantle://open?path=/Applications/A%E2%80%A8.app",
       "/Applications/A\xE2\x80\xA8.app"},
      {"file URL to an application", "file:///Applications/A%20B.app/", "/Applications/A B.app"},
      {"file URL to something else", "file:///Applications/Notes/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readBack(c.link), c.path) << c.label;

  // The path in the link has no slash at its end, but the URL made from it does, since an
  // application is a folder.
  const std::optional<Url> application = OpenRequest::applicationURL(parsed("vantle://open?path=/Applications/A.app"));
  ASSERT_TRUE(application);
  EXPECT_EQ(application->string(), "file:///Applications/A.app/") << "a directory URL";
}

TEST(OpenRequestTest, ThePathLimitCountsUtf8Bytes) {
  // The 14 bytes of "/Applications/", 1006 letters and the 4 of ".app" make 1024.
  const std::string atLimit = "/Applications/" + std::string(1006, 'a') + ".app";  // 1024 bytes
  ASSERT_EQ(atLimit.size(), 1024u);
  EXPECT_EQ(readBack(OpenRequest::link(atLimit)->string()), atLimit);
  // The link is still written for a path that is too long; the limit applies when it is read.
  EXPECT_EQ(readBack(OpenRequest::link("/" + atLimit)->string()), std::nullopt) << "1025 bytes";

  // 1020 letters é take 2040 bytes: refused, though far fewer than 1024 characters.
  std::string accents = "/";
  // 510 letters of two bytes each make 1020 bytes, and the slash and ".app" bring the path to
  // 1025, one over the limit, in just 515 characters.
  for (int i = 0; i < 510; ++i) accents += "\xC3\xA9";
  accents += ".app";
  EXPECT_EQ(readBack(OpenRequest::link(accents)->string()), std::nullopt);
}

TEST(OpenRequestTest, ALinkLongerThanTheBoundIsRefusedWhateverItHolds) {
  // The longest path that reads, nearly every byte percent-encoded.
  const std::string longest = "/" + std::string(OpenRequest::maximumPathBytes - 5, ' ') + ".app";
  const std::string written = OpenRequest::link(longest)->string();
  // The two limits belong together: if the path limit grew without the link limit, the module
  // could write links that it then refuses to read.
  ASSERT_LE(written.size(), OpenRequest::maximumLinkBytes) << "every link this module writes is read";
  // Pads the link to exactly the bound; the 1 taken off is the number sign. A fragment is ignored
  // when reading, so the padding changes the length and nothing else.
  const std::string atBound = written + "#" + std::string(OpenRequest::maximumLinkBytes - written.size() - 1, 'x');
  // 1,048,576 separators, each ending an empty item. The path beside them is a good one, so the
  // length is what gets these links refused.
  const std::string megabyte(1 << 20, '&');

  struct Case {
    const char* label;
    std::string link;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"the longest path, padded to the bound", atBound, longest},
      {"one byte over the bound", atBound + "x", std::nullopt},
      {"a megabyte of empty items before the path", "vantle://open?" + megabyte + "path=/Applications/A.app",
       std::nullopt},
      {"a megabyte of empty items after the path", "vantle://open?path=/Applications/A.app" + megabyte,
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readBack(c.link), c.path) << c.label;
}

TEST(OpenRequestTest, TheHostApplicationHoldsTheExtensionInItsPlugIns) {
  struct Case {
    const char* label;
    std::string extension;
    std::optional<std::string> host;
  };
  // The application must stand exactly three levels above the extension, with PlugIns and Contents
  // between. One level too deep, the third folder up is Contents; in the shallow case it is the
  // root, which is no application.
  const Case cases[] = {
      {"inside an application", "/Applications/Vantle.app/Contents/PlugIns/VantleFinder.appex",
       "/Applications/Vantle.app"},
      {"application name in capitals", "/Users/ann/Apps/V.APP/Contents/PlugIns/F.appex", "/Users/ann/Apps/V.APP"},
      {"a build folder", "/Users/ann/build/VantleFinder.appex", std::nullopt},
      {"too shallow", "/Contents/PlugIns/VantleFinder.appex", std::nullopt},
      {"the root", "/", std::nullopt},
      {"one level too deep", "/Applications/Vantle.app/Contents/PlugIns/X/VantleFinder.appex", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Url> host = OpenRequest::hostApplication(file(c.extension));
    // Turned into an optional path so that one comparison covers both finding the right host and
    // finding none.
    EXPECT_EQ(host ? std::optional(host->path()) : std::nullopt, c.host) << c.label;
  }
  EXPECT_FALSE(OpenRequest::hostApplication(parsed("https://x/V.app/Contents/PlugIns/F.appex")))
      << "only a bundle on disk has a host";
}

TEST(OpenRequestTest, TheRootIsAlwaysWatchedAndOtherVolumesOnlyWhenWritable) {
  const std::vector<OpenRequest::Volume> volumes{
      {file("/"), true},
      {file("/Volumes/Installer"), true},
      {file("/Volumes/Backup"), false},
      {file("/Volumes/Backup"), false},
      {file("/Volumes/Stick"), false},
  };
  // The root stays although it is read-only here, while the read-only installer goes. Backup is
  // listed twice but appears once, because the result is a set.
  EXPECT_EQ(OpenRequest::foldersToWatch(volumes),
            (std::set<Url>{file("/"), file("/Volumes/Backup"), file("/Volumes/Stick")}));
  // Even with no volumes known, the root is watched.
  EXPECT_EQ(OpenRequest::foldersToWatch({}), std::set<Url>{file("/")});
}

TEST(OpenRequestTest, FoldersWatchedNowFollowTheMountTable) {
  const std::set<Url> folders = OpenRequest::foldersToWatchNow();
  EXPECT_TRUE(folders.contains(file("/")));
  const auto mounts = platform::MountInfo::read();
  ASSERT_TRUE(mounts);
  // Checks one direction: a watched folder must be a writable mount. Mounts that are not watched
  // go unmentioned, as there can be good reasons to leave them out.
  for (const Url& folder : folders) {
    // The root is watched even when it is read-only, so the check for a writable mount does not
    // apply to it.
    if (folder.path() == "/") continue;
    const bool mounted = std::ranges::any_of(*mounts, [&](const platform::Mount& m) {
      return m.mountPoint == folder.path() && !m.readOnly();
    });
    EXPECT_TRUE(mounted) << folder.string();
  }
}

}  // namespace
}  // namespace vantle
