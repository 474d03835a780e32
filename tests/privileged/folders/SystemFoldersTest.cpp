#include "privileged/folders/SystemFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace vantle {
namespace {

using SystemFolders::List;
using SystemFolders::Proof;

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(SystemFoldersTest, TablesHoldTheirNamesOnceEach) {
  const std::map<List, std::size_t> sizes{
      {List::applicationSupport, 49}, {List::caches, 72}, {List::logs, 63},   {List::preferences, 29},
      {List::webKit, 4},              {List::cookies, 1}, {List::library, 66},
  };
  ASSERT_EQ(SystemFolders::allCases().size(), sizes.size());
  for (const List list : SystemFolders::allCases()) {
    const auto& rows = SystemFolders::table(list);
    EXPECT_EQ(rows.size(), sizes.at(list)) << static_cast<int>(list);
    std::set<std::string> seen;
    for (const auto& row : rows) {
      EXPECT_FALSE(row.name.empty());
      EXPECT_TRUE(seen.insert(upper(row.name)).second) << row.name;
    }
  }
}

TEST(SystemFoldersTest, TellingRowsKeepTheirProofs) {
  const auto file = [](std::string path, std::string naming) { return Proof{Proof::File{path, naming}}; };
  const auto image = [](std::string path, std::string naming) { return Proof{Proof::Image{path, naming}}; };
  const auto part = [](std::string path) { return Proof{Proof::Part{path}}; };
  struct Case {
    List list;
    const char* name;
    Proof proof;
  };
  const Case cases[] = {
      {List::applicationSupport, "AddressBook",
       file("/System/Library/Sandbox/Profiles/com.apple.iMessage.addressbook.sb",
            "/Library/Application Support/AddressBook")},
      {List::applicationSupport, "App Store",
       file("/System/Library/Frameworks/StoreKit.framework/Support/storekitagent",
            "Library/Application Support/App Store")},
      {List::applicationSupport, "ApplePushService",
       part("/System/Library/PrivateFrameworks/ApplePushService.framework")},
      {List::applicationSupport, "Accessibility",
       Proof{Proof::Through{26, std::make_shared<const Proof>(file(
                                    "/System/Library/ExtensionKit/Extensions/AccessibilitySettingsExtension.appex/"
                                    "Contents/MacOS/AccessibilitySettingsExtension",
                                    "Library/Application Support/Accessibility"))}}},
      {List::caches, "AAProfilePicture_*.png",
       image("/System/Library/PrivateFrameworks/AOSUI.framework/Versions/A/AOSUI", "AAProfilePicture_%@.png")},
      {List::webKit, "Databases",
       image("/System/Library/Frameworks/WebKit.framework/Versions/A/Frameworks/WebKitLegacy.framework/Versions/A/"
             "WebKitLegacy",
             "~/Library/WebKit/Databases")},
      {List::cookies, "Cookies.binarycookies",
       image("/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit", "Cookies.binarycookies")},
      {List::library, "Keychains", part("/System/Library/Templates/Data/Library/Keychains")},
      {List::library, "DirectoryServices", file("/usr/bin/dscl", "~/Library/DirectoryServices")},
  };
  for (const Case& c : cases) {
    const auto& rows = SystemFolders::table(c.list);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == c.name; });
    ASSERT_NE(row, rows.end()) << c.name;
    EXPECT_EQ(row->proof, c.proof) << c.name;
  }
}

TEST(SystemFoldersTest, NamesMatchInTheirOwnTableOnly) {
  struct Case {
    const char* label;
    std::string name;
    List list;
    bool belongs;
  };
  const Case cases[] = {
      {"as written", "AddressBook", List::applicationSupport, true},
      {"lower case", "addressbook", List::applicationSupport, true},
      {"upper case", "ADDRESSBOOK", List::applicationSupport, true},
      {"name with spaces", "managed background assets helper service", List::applicationSupport, true},
      {"a prefix of a name", "Address", List::applicationSupport, false},
      {"a name with more after it", "AddressBook2", List::applicationSupport, false},
      {"trailing space", "AddressBook ", List::applicationSupport, false},
      {"wildcard name", "AAProfilePicture_12.png", List::caches, true},
      {"wildcard name in another case", "aaprofilepicture_12.PNG", List::caches, true},
      {"wildcard with another ending", "AAProfilePicture_12.jpg", List::caches, false},
      {"star matches a slash", "AAProfilePicture_a/b.png", List::caches, true},
      {"star matches nothing", "AAProfilePicture_.png", List::caches, true},
      {"wildcard only in its own table", "AAProfilePicture_12.png", List::logs, false},
      {"in application support", "CrashReporter", List::applicationSupport, true},
      {"and in logs", "CrashReporter", List::logs, true},
      {"but not in preferences", "CrashReporter", List::preferences, false},
      {"file names with extensions", "loginwindow.plist", List::preferences, true},
      {"the one cookie file", "cookies.binarycookies", List::cookies, true},
      {"library table", "keychains", List::library, true},
      {"Kelvin sign lower-cases to k", "\xE2\x84\xAA" "EYCHAINS", List::library, true},
      {"empty name, application support", "", List::applicationSupport, false},
      {"empty name, caches", "", List::caches, false},
      {"empty name, library", "", List::library, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemFolders::belongsToMacOS(c.name, c.list), c.belongs) << c.label;
}

TEST(SystemFoldersTest, EveryNameBelongsInAnyLetterCase) {
  for (const List list : SystemFolders::allCases()) {
    for (const auto& row : SystemFolders::table(list)) {
      EXPECT_TRUE(SystemFolders::belongsToMacOS(row.name, list)) << row.name;
      EXPECT_TRUE(SystemFolders::belongsToMacOS(upper(row.name), list)) << row.name;
    }
  }
}

}  // namespace
}  // namespace vantle
