/*
 * Answers whether a name found in a Library folder is one that macOS keeps there. One builder
 * function for each List case produces its rows through rows(), and tables() gathers them in enum
 * order. On the first query matchers() folds the names of all tables to lower case and splits them
 * into exact names and wildcard patterns. belongsToMacOS folds the name it is given in the same
 * way and looks only at that matcher data, while table() hands out the rows with their original
 * spelling and proofs.
 */
#include "privileged/folders/SystemFolders.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "platform/text/Text.h"

namespace vantle::SystemFolders {
namespace {

// Must equal the number of List cases, because the tables and matchers are arrays of this size
// indexed by the enum value.
constexpr std::size_t listCount = 7;

// The enum value is the position in both arrays, so List::caches (1) reads the second table. There
// is no range check; the value must be a declared case.
std::size_t index(List list) { return static_cast<std::size_t>(list); }

Proof part(std::string path) { return Proof{Proof::Part{std::move(path)}}; }
Proof file(std::string path, std::string naming) { return Proof{Proof::File{std::move(path), std::move(naming)}}; }
Proof image(std::string path, std::string naming) { return Proof{Proof::Image{std::move(path), std::move(naming)}}; }
// The inner proof sits behind a shared pointer because Proof cannot contain itself by value.
// make_shared never yields null, which the equality operator of Through relies on when it
// dereferences both sides.
Proof through(std::int64_t version, Proof inner) {
  return Proof{Proof::Through{version, std::make_shared<const Proof>(std::move(inner))}};
}

// A table whose rows carry the folder they occur in as their proof, except for the rows
// whose own proof is recorded.
std::vector<Row> rows(std::string_view folder, std::initializer_list<std::string_view> names,
                      std::initializer_list<std::pair<std::string_view, Proof>> proven = {}) {
  std::vector<Row> out;
  out.reserve(names.size());
  for (const std::string_view name : names) {
    // The lookup compares the exact spelling, letter case included. A proven entry whose name is
    // not also among the names is ignored without any error, so both lists must be edited
    // together. For example "AddressBook" gets its File proof, while "Animoji", which has none,
    // gets Part "Library/Application Support".
    const auto own = std::find_if(proven.begin(), proven.end(), [&](const auto& row) { return row.first == name; });
    out.push_back(Row{std::string(name), own != proven.end() ? own->second : part(std::string(folder))});
  }
  return out;
}

// Names are matched whole, so near-identical spellings need rows of their own: "App Store" and
// "AppStore" differ by a space, and the -shm and -wal files that SQLite puts beside a database are
// not covered by the row for the database itself. The proof of "Accessibility" is nested, a File
// proof wrapped in Through with version 26.
std::vector<Row> applicationSupport() {
  return rows(
      "Library/Application Support",
      {
          "Accessibility", "AddressBook", "Animoji", "App Store", "Apple", "AppleIDAccountInfo", "ApplePushService",
          "AppStore", "AppStoreContent", "assistantd", "bookdatastored", "BTServer", "CallHistoryDB",
          "Certificate Authority", "CloudDocs", "contactsd", "CrashReporter", "DifferentialPrivacy", "Directory Access",
          "DiskImages", "DumpPanic", "FaceTime", "familycircled", "fdesetup", "FileProvider", "homeenergyd", "icdd",
          "iCloud", "identityservicesd", "iLifeAssetManagement", "iLifeMediaBrowser", "Knowledge", "livefsd",
          "locationaccessstored", "Managed Background Assets Helper Service", "MobileSync", "networkserviceproxy",
          "Quick Look", "Rapport", "SESStorage", "SNLUOverrides.sqlite", "SNLUOverrides.sqlite-shm",
          "SNLUOverrides.sqlite-wal", "SubmitDiagInfo", "SyncServices", "transparencyd", "videosubscriptionsd",
          "voicememod", "XCTest",
      },
      {
          {"AddressBook", file("/System/Library/Sandbox/Profiles/com.apple.iMessage.addressbook.sb",
                               "/Library/Application Support/AddressBook")},
          {"App Store", file("/System/Library/Frameworks/StoreKit.framework/Support/storekitagent",
                             "Library/Application Support/App Store")},
          {"ApplePushService", part("/System/Library/PrivateFrameworks/ApplePushService.framework")},
          {"Accessibility",
           through(26, file("/System/Library/ExtensionKit/Extensions/AccessibilitySettingsExtension.appex/Contents/"
                            "MacOS/AccessibilitySettingsExtension",
                            "Library/Application Support/Accessibility"))},
      });
}

// Holds the only wildcard among the seven tables. The "*" stands where the format in its proof has
// "%@", so any text between the prefix and ".png" matches. The proven entry repeats the name with
// its "*", because rows() compares it as plain text.
std::vector<Row> caches() {
  return rows(
      "Library/Caches",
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
      },
      {
          {"AAProfilePicture_*.png",
           image("/System/Library/PrivateFrameworks/AOSUI.framework/Versions/A/AOSUI", "AAProfilePicture_%@.png")},
      });
}

// No proven list is passed, so each row carries Part "Library/Logs". The extension is part of the
// name: "PhotosUpgrade.aapbz" and "PhotosUpgrade.log" are separate rows, and neither covers the
// other.
std::vector<Row> logs() {
  return rows(
      "Library/Logs",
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
      });
}

// Files are listed with their ".plist" and folders without, and matching never adds or strips it:
// "pbs.plist" is found and "pbs" is not.
std::vector<Row> preferences() {
  return rows(
      "Library/Preferences",
      {
          "analyticsd.plist", "Audio", "Bluetooth", "CD Info.cidb", "ContextStoreAgent.plist", "csidata",
          "diagnostics_agent.plist", "DirectoryService", "familycircled.plist", "FeatureFlags", "GeoServices",
          "knowledge-agent.plist", "Logging", "loginwindow.plist", "mbuseragent.plist", "mdworker.plist",
          "MobileMeAccounts.plist", "networkserviceproxy.plist", "nfcd.plist", "no_backup", "OpenDirectory",
          "opendirectoryd.plist", "pbs.plist", "ProtectedCloudStorage", "rtcreportingd.plist", "sharedfilelistd.plist",
          "SystemConfiguration", "TokenBucketRateLimiter.plist", "Xsan",
      });
}

// Only "Databases" has a proof of its own; the other three names fall back to the folder.
std::vector<Row> webKit() {
  return rows("Library/WebKit", {"Databases", "JavaScriptCoreDebug", "LocalStorage", "MediaKeys"},
              {
                  {"Databases", image("/System/Library/Frameworks/WebKit.framework/Versions/A/Frameworks/"
                                      "WebKitLegacy.framework/Versions/A/WebKitLegacy",
                                      "~/Library/WebKit/Databases")},
              });
}

// A single exact name, so a file that merely begins with it is not matched.
std::vector<Row> cookies() {
  return rows("Library/Cookies", {"Cookies.binarycookies"},
              {
                  {"Cookies.binarycookies",
                   image("/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit", "Cookies.binarycookies")},
              });
}

// Covers the Library folder's own level. Folders that have a table of their own, such as Caches
// and Logs, are not rows here, so belongsToMacOS("Caches", List::library) is false.
std::vector<Row> library() {
  return rows(
      "Library",
      {
          "Accessibility", "AppleMediaServices", "Assistant", "Assistants", "Biome", "Bluetooth", "Catacomb", "Colors",
          "Components", "Compositions", "ContainerManager", "CoreAnalytics", "CoreFollowUp", "DataDeliveryServices",
          "Developer", "DirectoryServices", "Documentation", "DoNotDisturb", "DriverExtensions", "DuetExpertCenter",
          "Favorites", "FinanceBackup", "FontCollections", "FrontBoard", "GameKit", "GPUBundles", "homeenergyd",
          "InstallerSandboxes", "IntelligencePlatform", "Intents", "Java", "KernelCollections", "Keyboard Layouts",
          "Keychains", "LanguageModeling", "LockdownMode", "MediaAnalysis", "Metadata", "OpenDirectory", "OSAnalytics",
          "Perl", "PersonalizationPortrait", "PrivateCloudCompute", "Receipts", "Ruby", "SafariSafeBrowsing", "Sandbox",
          "ScriptingAdditions", "Scripts", "Sharing", "Sounds", "Speech", "StagedDriverExtensions", "StagedExtensions",
          "StatusKit", "studentd", "Suggestions", "SystemMigration", "SystemProfiler", "Translation", "Trial",
          "UnifiedAssetFramework", "User Pictures", "User Template", "Video", "WebServer",
      },
      {
          {"Keychains", part("/System/Library/Templates/Data/Library/Keychains")},
          {"DirectoryServices", file("/usr/bin/dscl", "~/Library/DirectoryServices")},
      });
}

const std::array<std::vector<Row>, listCount>& tables() {
  // The calls must stand in the order of the List cases. All the tables have the same type, so two
  // swapped calls would still compile, and names would then be tested against the wrong folder.
  static const std::array<std::vector<Row>, listCount> all{
      applicationSupport(), caches(), logs(), preferences(), webKit(), cookies(), library(),
  };
  return all;
}

// Splitting the names lets most queries end with one hash lookup; the patterns have to be tried
// one after another.
struct Matcher {
  std::unordered_set<std::string> exact;
  std::vector<std::string> patterns;  // in table order
};

const std::array<Matcher, listCount>& matchers() {
  static const std::array<Matcher, listCount> all = [] {
    std::array<Matcher, listCount> built;
    for (std::size_t i = 0; i < listCount; ++i) {
      for (const Row& row : tables()[i]) {
        // Stored names and queried names go through the same folding, which is what makes a plain
        // comparison ignore letter case. Folding one side only would make rows such as "CloudKit"
        // impossible to find.
        std::string name = platform::Text::lowercasedComposed(row.name);
        // Only "*" marks a pattern. A row that used "?" or "[" without a "*" would land in the
        // exact set and match nothing but itself.
        if (name.find('*') != std::string::npos) {
          built[i].patterns.push_back(std::move(name));
        } else {
          built[i].exact.insert(std::move(name));
        }
      }
    }
    return built;
  }();
  return all;
}

}  // namespace

std::span<const List> allCases() {
  // Static storage keeps the returned span valid after the call. A new List case has to be added
  // here too, as well as to listCount and tables().
  static constexpr std::array<List, listCount> cases{
      List::applicationSupport, List::caches, List::logs,    List::preferences,
      List::webKit,             List::cookies, List::library,
  };
  return cases;
}

// The reference points into data that is never changed after it is built, so callers may keep it.
const std::vector<Row>& table(List list) { return tables()[index(list)]; }

bool belongsToMacOS(std::string_view name, List list) {
  const Matcher& matcher = matchers()[index(list)];
  const std::string key = platform::Text::lowercasedComposed(name);
  // The exact names are tried first, and the patterns only after a miss. In the caches list
  // "CLOUDKIT" becomes "cloudkit" and is found here.
  if (matcher.exact.contains(key)) return true;
  // "AAProfilePicture_42.png" arrives here as "aaprofilepicture_42.png" and fits
  // "aaprofilepicture_*.png". For a list without patterns any_of runs over nothing and returns
  // false.
  return std::any_of(matcher.patterns.begin(), matcher.patterns.end(),
                     [&](const std::string& pattern) { return ::fnmatch(pattern.c_str(), key.c_str(), 0) == 0; });
}

}  // namespace vantle::SystemFolders
