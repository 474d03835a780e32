/*
 * Pins the tables of names macOS itself keeps in the Library folders, the proofs recorded with
 * some rows, and the matching that decides whether a found name belongs to macOS. One test holds a
 * full second copy of the names, so adding, dropping or reordering a row has to be done in both
 * places. Proofs are compared for a sample of rows. Matching is tried with hand-picked names, and
 * then with every row against its own table, so a new row is covered there without a new case.
 */
#include "privileged/folders/SystemFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/SameEntries.h"

namespace vantle {
namespace {

using SystemFolders::List;
using SystemFolders::Proof;

// Upper-cases byte by byte. The lambda takes unsigned char because toupper is undefined for a
// negative char; in the C locale bytes outside ASCII stay as they are.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Compares each table with a written-out list and checks the order of allCases() on the way. A
// change to a table must be repeated here, at the same position.
TEST(SystemFoldersTest, EachTableHoldsExactlyTheseNamesInThisOrder) {
  // One table's expectation. The names are views of string literals, which live as long as the
  // program, so nothing needs copying.
  struct Case {
    const char* label;
    List list;
    std::vector<std::string_view> names;
  };
  // The tables in the order of their cases, each with macOS's own names in table order.
  const Case cases[] = {
      {"applicationSupport", List::applicationSupport,
       {
           "Accessibility", "AddressBook", "Animoji", "App Store", "Apple", "AppleIDAccountInfo", "ApplePushService",
           "AppStore", "AppStoreContent", "assistantd", "bookdatastored", "BTServer", "CallHistoryDB",
           "Certificate Authority", "CloudDocs", "contactsd", "CrashReporter", "DifferentialPrivacy",
           "Directory Access", "DiskImages", "DumpPanic", "FaceTime", "familycircled", "fdesetup", "FileProvider",
           "homeenergyd", "icdd", "iCloud", "identityservicesd", "iLifeAssetManagement", "iLifeMediaBrowser",
           "Knowledge", "livefsd", "locationaccessstored", "Managed Background Assets Helper Service", "MobileSync",
           "networkserviceproxy", "Quick Look", "Rapport", "SESStorage", "SNLUOverrides.sqlite",
           "SNLUOverrides.sqlite-shm", "SNLUOverrides.sqlite-wal", "SubmitDiagInfo", "SyncServices", "transparencyd",
           "videosubscriptionsd", "voicememod", "XCTest",
       }},
      {"caches", List::caches,
       {
           "AAProfilePicture_*.png", "AMSDataMigratorTool", "amsengagementd", "amsondevicestoraged", "assessmentagent",
           "AudioComponentRegistrar", "AudioConverterService", "betaenrollmentagent", "Cleanup At Startup", "CloudKit",
           "ColorSync", "CommCenter", "commerce", "Configuration", "containermanagerd", "contentlinkingd",
           "ContextStoreAgent", "CoreSpeech", "CrashHandlerService", "CSExattrCryptoService", "Desktop Pictures",
           "destinationd", "diagnosticextensionsd", "duetexpertd", "EnergyKit", "FamilyCircle", "familycircled",
           "Finance", "gamed", "GameKit", "GameStoreKit", "GeoServices", "heard", "homed", "HomeKit", "icdd",
           "itunescloudd", "JetPackCache", "knowledge-agent", "locationd", "mapspushd", "mbuseragent",
           "mediaanalysisd-access", "metrickitd", "Metrics", "MobileActivation", "mobileactivationd", "mobileassetd",
           "mobiletimerd", "nbagent", "OnDemandResources", "OnDeviceStorage", "PassKit", "proactived", "ptpcamerad",
           "rtcreportingd", "SandboxHelper", "SiriTTS", "sportsd", "ssu", "StatusKitAgent", "storeaccountd",
           "storeassetd", "storedownloadd", "storelegacy", "storeuid", "studentd", "SubmitDiagInfo", "talagent",
           "TTSResourceCache.plist", "VoiceTrigger", "watchlistd",
       }},
      {"logs", List::logs,
       {
           "Accounts", "AppleSSE.log", "AppleSupport", "Assistant", "ats.log", "AutoBugCapture", "Baseband", "BioLog",
           "Bluetooth", "CallHistory", "CoreCapture", "CoreStorage.log", "CoreTelephonyTrace",
           "CoreTelephonyTraceScratch", "CrashReporter", "DiagnosticReports", "DiscRecording.log", "findmydeviced",
           "fsck_apfs.log", "fsck_hfs.log", "hidfw-crashlogs", "intelligentroutingd", "InternetAccounts", "IOKit",
           "khwm.log", "LKDC-setup.log", "ManagedClient", "MCXTools.log", "MDM", "MDMSim", "mdworker", "Metal", "milod",
           "mobileactivationd", "MobileInstallation", "PasswordService", "PersonalizationPortrait",
           "PhotosLegacyUpgrade.aapbz", "PhotosLegacyUpgradeCompanion.aapbz", "photoslibraryupgrade.log",
           "PhotosSearch.aapbz", "PhotosUpgrade.aapbz", "PhotosUpgrade.log", "PhotosUpgradeCompanion.log", "pipelined",
           "PrivacyPreservingMeasurement", "ProtectedCloudStorage.log", "recoverylogd", "RTCReporting", "RTCReports",
           "SiriTTSService", "SiriTTSTrainer", "slapconfig.log", "SMSMigrator", "Software Update.log", "Touch", "Trial",
           "Ubiquity", "vinylscratch", "VoiceTrigger", "WebDAVFileSharing.log", "WindowServer", "Xsan",
       }},
      {"preferences", List::preferences,
       {
           "analyticsd.plist", "Audio", "Bluetooth", "CD Info.cidb", "ContextStoreAgent.plist", "csidata",
           "diagnostics_agent.plist", "DirectoryService", "familycircled.plist", "FeatureFlags", "GeoServices",
           "knowledge-agent.plist", "Logging", "loginwindow.plist", "mbuseragent.plist", "mdworker.plist",
           "MobileMeAccounts.plist", "networkserviceproxy.plist", "nfcd.plist", "no_backup", "OpenDirectory",
           "opendirectoryd.plist", "pbs.plist", "ProtectedCloudStorage", "rtcreportingd.plist", "sharedfilelistd.plist",
           "SystemConfiguration", "TokenBucketRateLimiter.plist", "Xsan",
       }},
      {"webKit", List::webKit,
       {
           "Databases", "JavaScriptCoreDebug", "LocalStorage", "MediaKeys",
       }},
      {"cookies", List::cookies,
       {
           "Cookies.binarycookies",
       }},
      {"library", List::library,
       {
           "Accessibility", "AppleMediaServices", "Assistant", "Assistants", "Biome", "Bluetooth", "Catacomb", "Colors",
           "Components", "Compositions", "ContainerManager", "CoreAnalytics", "CoreFollowUp", "DataDeliveryServices",
           "Developer", "DirectoryServices", "Documentation", "DoNotDisturb", "DriverExtensions", "DuetExpertCenter",
           "Favorites", "FinanceBackup", "FontCollections", "FrontBoard", "GameKit", "GPUBundles", "homeenergyd",
           "InstallerSandboxes", "IntelligencePlatform", "Intents", "Java", "KernelCollections", "Keyboard Layouts",
           "Keychains", "LanguageModeling", "LockdownMode", "MediaAnalysis", "Metadata", "OpenDirectory", "OSAnalytics",
           "Perl", "PersonalizationPortrait", "PrivateCloudCompute", "Receipts", "Ruby", "SafariSafeBrowsing",
           "Sandbox", "ScriptingAdditions", "Scripts", "Sharing", "Sounds", "Speech", "StagedDriverExtensions",
           "StagedExtensions", "StatusKit", "studentd", "Suggestions", "SystemMigration", "SystemProfiler",
           "Translation", "Trial", "UnifiedAssetFramework", "User Pictures", "User Template", "Video", "WebServer",
       }},
  };
  // Fatal, because the loop below indexes allCases() by the position in cases; if allCases() were
  // shorter, it would read past the end.
  ASSERT_EQ(SystemFolders::allCases().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Position i of both lists has to be the same table. The names are then read through c.list,
    // so a wrong order is reported here and does not upset the name check.
    EXPECT_EQ(SystemFolders::allCases()[i], c.list) << "#" << i << " should be " << c.label;
    std::vector<std::string_view> names;
    // Holds upper-cased names, since matching ignores case: two rows that differ only in case
    // would be one name listed twice.
    std::set<std::string> seen;
    for (const auto& row : SystemFolders::table(c.list)) {
      names.push_back(row.name);
      // insert gives false for a name already there. App Store and AppStore differ by the space,
      // so both stay; Finance beside FINANCE would fail.
      EXPECT_TRUE(seen.insert(upper(row.name)).second) << c.label << ": " << row.name << " twice";
    }
    EXPECT_TRUE(testing::sameEntriesInOrder(names, c.names)) << c.label;
  }
}

// Samples rows with file, image, part and nested proofs, and compares the whole proof, path and
// naming text both. It catches a proof that slides to a neighbouring row when a table is edited,
// which the name test would not notice.
TEST(SystemFoldersTest, TellingRowsKeepTheirProofs) {
  // These helpers wrap each alternative in a Proof, so the rows below read as data and the
  // comparison sees the same type as the table holds.
  const auto file = [](std::string path, std::string naming) { return Proof{Proof::File{path, naming}}; };
  const auto image = [](std::string path, std::string naming) { return Proof{Proof::Image{path, naming}}; };
  const auto part = [](std::string path) { return Proof{Proof::Part{path}}; };
  struct Case {
    List list;
    const char* name;
    Proof proof;
  };
  // The nested proof of Accessibility is built afresh with make_shared, so it cannot share an
  // address with the table's: equality has to look at the pointed-to proof, not the pointer.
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
    // Finds the row by its literal text, case and wildcard included: AAProfilePicture_*.png is
    // looked up with its star, not as a pattern.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == c.name; });
    ASSERT_NE(row, rows.end()) << c.name;
    EXPECT_EQ(row->proof, c.proof) << c.name;
  }
}

// A name is matched whole, without regard to case, and against one table alone. CrashReporter
// shows the last point: it is a row in application support and in logs, so both say yes, while
// preferences, without such a row, says no.
TEST(SystemFoldersTest, NamesMatchInTheirOwnTableOnly) {
  struct Case {
    const char* label;
    std::string name;
    List list;
    bool belongs;
  };
  // A star stands for any run of characters, also none and also a slash: AAProfilePicture_.png
  // fits AAProfilePicture_*.png, while the .jpg ending does not. The Kelvin sign is three bytes in
  // UTF-8 and lower-cases to an ASCII k, so folding must work on characters, not bytes. Its
  // literal is split before EYCHAINS because a hex escape takes in the hex digits that follow, and
  // E is one. The empty name is tried on tables with and without a wildcard.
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

// Runs every row against its own table, so it holds for rows added later. Wildcard rows pass as
// well: the star in the row's own text is matched by the star of the pattern.
TEST(SystemFoldersTest, EveryNameBelongsInAnyLetterCase) {
  for (const List list : SystemFolders::allCases()) {
    for (const auto& row : SystemFolders::table(list)) {
      EXPECT_TRUE(SystemFolders::belongsToMacOS(row.name, list)) << row.name;
      // A match that did not fold case would fail here for a row with a lower-case letter in it.
      EXPECT_TRUE(SystemFolders::belongsToMacOS(upper(row.name), list)) << row.name;
    }
  }
}

}  // namespace
}  // namespace vantle
