#include "privileged/protected/ProtectedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "privileged/protected/FolderLooks.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Call = testing::FaultyFileSystem::Call;
using Forms = std::set<std::string>;

constexpr std::string_view ann = "/Users/ann";
constexpr std::string_view listedChromium = "nkbihfbeogaeaoehlefnkodbefgpgknn";

// A file system on which nothing resolves: every form is the path's own text.
std::shared_ptr<platform::FileSystem> lexical() {
  static const auto fileSystem = [] {
    auto faulty = std::make_shared<testing::FaultyFileSystem>();
    faulty->fail(Call::realPath, ENOENT);
    return faulty;
  }();
  return fileSystem;
}

bool isProtected(std::string_view path, std::string_view home = ann) {
  return ProtectedData::isProtected(lexical(), path, home);
}

TEST(ProtectedDataTest, ListsHoldTheirCountsOnceEach) {
  struct Case {
    const char* label;
    std::span<const std::string_view> list;
    std::size_t size;
  };
  const Case cases[] = {
      {"personal data", ProtectedData::personalData(), 35},
      {"developer secrets", ProtectedData::developerSecrets(), 4},
      {"wallet paths", ProtectedData::walletPaths(), 121},
      {"cloud data", ProtectedData::cloudData(), 6},
      {"home list", ProtectedData::homeList(), 166},
      {"cache beginnings", ProtectedData::cacheBeginnings(), 2},
      {"system list", ProtectedData::systemList(), 3},
      {"configurator groups", ProtectedData::configuratorGroups(), 2},
      {"Apple-owned Library folders", ProtectedData::appleOwnedLibraryFolders(), 5},
      {"private folders", ProtectedData::privateFolders(), 3},
      {"dot files", ProtectedData::dotFiles(), 19},
      {"home folders", ProtectedData::homeFolders(), 9},
      {"work names", ProtectedData::workNames(), 3},
      {"ignorable names", ProtectedData::ignorableNames(), 2},
      {"library bundle extensions", ProtectedData::libraryBundleExtensions(), 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.size(), c.size) << c.label;
    std::set<std::string> seen;
    for (const std::string_view entry : c.list) {
      std::string folded(entry);
      std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_FALSE(entry.empty()) << c.label;
      EXPECT_TRUE(seen.insert(folded).second) << c.label << ": " << entry;
    }
  }
}

TEST(ProtectedDataTest, PathFormsAddAndDropPrivate) {
  struct Case {
    const char* label;
    const char* path;
    Forms forms;
  };
  const Case cases[] = {
      {"a private folder gains /private", "/var/db/x", {"/var/db/x", "/private/var/db/x"}},
      {"and loses it", "/private/tmp/x/", {"/private/tmp/x", "/tmp/x"}},
      {"only the three folders", "/private/Users/x", {"/private/users/x"}},
      {"exactly as written", "/Var/x", {"/var/x"}},
      {"lower-cased and standardized", "/Users/Ann/./Library/", {"/users/ann/./library", "/users/ann/library"}},
      {"repeated slashes lose /private whole",
       "//private//etc/x",
       {"//private//etc/x", "//etc/x", "/private/etc/x", "/etc/x"}},
      {"the root", "/", {"/"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::pathForms(lexical(), c.path), c.forms) << c.label;
}

TEST(ProtectedDataTest, PathFormsFollowLinks) {
  testing::TemporaryFolder folder;
  folder.makeFolder("Real/Inner");
  folder.makeLink("Alias", folder / "Real");
  const Forms forms = ProtectedData::pathForms(platform::linuxFileSystem(), folder / "Alias/Inner/../Inner/x");
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text;
  };
  EXPECT_TRUE(forms.contains(lower(folder / "Real/Inner/x")));
  EXPECT_TRUE(forms.contains(lower(folder / "Alias/Inner/../Inner/x")));
}

TEST(ProtectedDataTest, AppleIdentifiers) {
  struct Case {
    const char* name;
    bool apple;
  };
  const Case cases[] = {
      {"com.apple.notes", true},
      {"COM.Apple.Notes", true},
      {"com.apple.", true},
      {"UBF8T346G9.com.apple.notes", true},
      {"group.com.apple.notes", true},
      {"groups.com.apple.x", true},
      {"systemgroup.com.apple.x", true},
      {"UBF8T346G9.group.com.apple.notes", true},
      {"com.apple", false},
      {"com.applex.notes", false},
      {"UBF8T346G9.com.example.notes", false},
      {"UBF8T346G.com.apple.notes", false},     // a nine-character prefix
      {"UBF8T346G9X.com.apple.notes", false},   // eleven
      {"UBF8-346G9.com.apple.notes", false},    // not letters and digits
      {"group.UBF8T346G9.com.apple.x", false},  // prefixes in the wrong order
      {"group.group.com.apple.x", false},       // only one group prefix goes
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::isAppleIdentifier(c.name), c.apple) << c.name;
}

TEST(ProtectedDataTest, ListRulesKeep) {
  const std::string chrome = "/Users/ann/Library/Application Support/Google/Chrome/Default";
  const std::string configurator = "/Users/ann/Library/Group Containers/K36BKF7T3D.group.com.apple.configurator";
  const std::string cases[] = {
      // home trees
      "/Users/ann/Library/Mail",
      "/Users/ann/Library/Mail/V10/x.emlx",
      "/Users/ann/Library/Mail/Bundles",
      "/Users/ann/Library/Mail/Bundles/Tool.bundle",
      "/Users/ann/Library/Keychains/login.keychain-db",
      "/Users/ann/.Trash",
      "/Users/ann/.Trash/Old.app",
      "/Users/ann/.ssh/id_ed25519",
      "/Users/ann/.android/debug.keystore",
      "/Users/ann/.electrum/wallets/default_wallet",
      "/Users/ann/Library/Application Support/Bitcoin/wallet.dat",
      "/Users/ann/Library/Containers/com.apple.Safari/Data/Library/Safari/History.db",
      "/Users/ann/Library/Caches/CloudKit/x",
      "/Users/ann/Library/Caches/com.apple.cloudkit.downloads",
      "/Users/ann/Library/Caches/com.apple.FileProvider/x",
      "/Users/bob/.ssh/id",
      "/USERS/ANN/LIBRARY/KEYCHAINS",
      "/users/ann/library/mail/v10",
      // media libraries, wherever they lie
      "/Users/ann/Pictures/Photos Library.photoslibrary/database",
      "/Volumes/Disk/Old.PhotosLibrary",
      // Trash folders of volumes
      "/.Trashes",
      "/Volumes/Disk/.Trashes/501/x",
      "/System/Volumes/Data/.Trashes/501",
      // global preferences
      "/Users/ann/Library/Preferences/.GlobalPreferences.plist",
      "/Users/ann/Library/Preferences/ByHost/.GlobalPreferences.0A1B.plist",
      "/Library/Preferences/.GlobalPreferences.plist",
      // Apple group containers
      "/Users/ann/Library/Group Containers/UBF8T346G9.com.apple.notes",
      "/Users/ann/Library/Group Containers/group.com.apple.notes/x",
      configurator,
      configurator + "/Library/Caches/Firmware",
      configurator + "/Library/Caches/Firmware/.ipsw",
      configurator + "/Library/Caches/Firmware/sub/x.ipsw",
      configurator + "/Library/Preferences/x.ipsw",
      // Apple's items in the system Library
      "/Library/LaunchDaemons/com.apple.x.plist",
      "/Library/PrivilegedHelperTools/com.apple.helper",
      "/Library/Preferences/loginwindow.plist",
      "/Library/Preferences/SystemConfiguration/preferences.plist",
      "/Library/Application Support/CrashReporter",
      "/Library/Application Support/crashreporter/x",
      // Apple's receipts, by either form
      "/var/db/receipts/com.apple.pkg.X.bom",
      "/private/var/db/receipts/com.apple.pkg.X.plist",
      // wallet storage on the path
      chrome + "/Local Extension Settings/" + std::string(listedChromium),
      chrome + "/Local Extension Settings/" + std::string(listedChromium) + "/000003.log",
      chrome + "/IndexedDB/chrome-extension_" + std::string(listedChromium) + "_0.indexeddb.leveldb/x",
      // the system list
      "/Library/Keychains",
      "/Library/Keychains/System.keychain",
      "/Library/Managed Preferences/ann",
  };
  for (const std::string& path : cases) EXPECT_TRUE(isProtected(path)) << path;
}

TEST(ProtectedDataTest, ListRulesLeave) {
  const std::string configurator = "/Users/ann/Library/Group Containers/K36BKF7T3D.group.com.apple.configurator";
  const std::string cases[] = {
      "/Users/ann/Library/Mail/Bundles/Tool.mailbundle",
      "/Users/ann/Library/Mail/Bundles/Tool.mailbundle/Contents/Info.plist",
      "/Users/bob/Library/Mail/Bundles/Tool.mailbundle",
      "/Users/ann/Library/Caches",
      "/Users/ann/Library/Caches/com.example.app",
      "/Users/ann/Library",
      "/Users/ann",
      "/Users/ann/.android/avd",
      "/Users/ann/Documents/.GlobalPreferences.plist",
      "/Users/ann/Library/Preferences/.GlobalPreferences.plist.bak",
      "/Users/ann/Library/Preferences/com.example.plist",
      "/Users/ann/Library/Group Containers/UBF8T346G9.com.example.notes",
      configurator + "/Library/Caches/Firmware/iPhone.ipsw",
      "/Users/ann/Library/Group Containers/4WXS7A4F54.group.com.apple.configurator/Library/Caches/Firmware/x.IPSW",
      "/Library/LaunchDaemons/com.example.x.plist",
      "/Library/Preferences/com.example.plist",
      "/Library/Application Support/Example",
      "/Users/ann/Library/Preferences/loginwindow.plist",
      "/private/var/db/receipts/com.example.pkg.bom",
      "/var/db/receipts/sub/com.apple.pkg.X.bom",
      "/Users/ann/Library/Application Support/Google/Chrome/Default/Local Extension Settings/"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "/Users/ann/Pictures/photoslibrary",
      "/Volumes/Disk/Trashes",
      "/Applications/Example.app",
      "/Library",
  };
  for (const std::string& path : cases) EXPECT_FALSE(isProtected(path)) << path;
}

TEST(ProtectedDataTest, ThroughLinksAndDotDot) {
  testing::TemporaryFolder folder;
  const std::string home = folder.makeFolder("Users/ann");
  folder.makeFolder("Users/ann/Library/Keychains");
  folder.makeFolder("Users/ann/Documents");
  folder.makeLink("Users/ann/Shortcut", home + "/Library");
  const auto& fs = platform::linuxFileSystem();
  EXPECT_TRUE(ProtectedData::isProtected(fs, home + "/Shortcut/Keychains/login.keychain-db", home));
  EXPECT_TRUE(ProtectedData::isProtected(fs, home + "/Documents/../Library/Keychains", home));
  EXPECT_FALSE(ProtectedData::isProtected(fs, home + "/Shortcut", home));
  EXPECT_TRUE(ProtectedData::holdsProtected(fs, home + "/Shortcut", home));
}

TEST(ProtectedDataTest, FoldersAboveProtectedDataAreHeldBack) {
  struct Case {
    const char* path;
    bool holds;
  };
  const Case cases[] = {
      {"/", true},
      {"/Users", true},
      {"/Users/ann", true},
      {"/USERS/ANN/", true},
      {"/Users/ann/Library", true},
      {"/Users/ann/Library/Containers", true},
      {"/Users/ann/Library/Application Support", true},
      {"/Users/ann/Library/Caches", true},
      {"/Users/ann/.config", true},
      {"/Users/ann/Monero", true},
      {"/Users/bob/Library", true},
      {"/Library", true},
      {"/Library/Preferences", true},
      {"/Users/ann/Library/Mail", false},
      {"/Users/ann/Library/Caches/com.example.app", false},
      {"/Users/ann/Documents", false},
      {"/Library/Keychains", false},
      {"/Library/Caches", false},
      {"/Applications", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::holdsProtected(lexical(), c.path, ann), c.holds) << c.path;
}

TEST(ProtectedDataTest, ContainerDocumentsByPath) {
  struct Case {
    const char* path;
    bool documents;
  };
  const Case cases[] = {
      {"/Users/ann/Library/Containers/com.example.Editor/Data/Documents", true},
      {"/Users/ann/Library/Containers/com.example.Editor/Data/Documents/a/b.txt", true},
      {"/users/ann/library/CONTAINERS/x/DATA/documents", true},
      {"/Library/Containers/x/Data/Documents", true},
      {"/Users/ann/Library/Containers/com.example.Editor/Data", false},
      {"/Users/ann/Library/Containers/com.example.Editor/Data/Library", false},
      {"/Users/ann/Containers/x/Data/Documents", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::isContainerDocuments(lexical(), c.path), c.documents) << c.path;
}

TEST(ProtectedDataTest, DotFilesAreTheEntriesThemselves) {
  struct Case {
    const char* path;
    bool dotFile;
  };
  const Case cases[] = {
      {"/Users/ann/.zshrc", true},
      {"/Users/ann/.kube", true},
      {"/Users/ann/.kube/config", true},
      {"/Users/ann/.cfusertextencoding", true},
      {"/USERS/ANN/.Config", true},
      {"/Users/ann/.config/app", false},
      {"/Users/ann/.kube/config/x", false},
      {"/Users/bob/.zshrc", false},
      {"/Users/ann", false},
      {"/Users/ann/.ssh", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::isDotFile(lexical(), c.path, ann), c.dotFile) << c.path;
}

TEST(ProtectedDataTest, TreesAreKeptForAtMost32Homes) {
  const auto kept = ProtectedData::treesFor(lexical(), "/Users/kept");
  EXPECT_EQ(ProtectedData::treesFor(lexical(), "/USERS/Kept/"), kept);
  for (int i = 0; ProtectedData::keptTreeCount() < 32; ++i) {
    (void)ProtectedData::treesFor(lexical(), "/Users/filler-" + std::to_string(i));
  }
  EXPECT_EQ(ProtectedData::treesFor(lexical(), "/Users/kept"), kept);
  EXPECT_TRUE(isProtected("/Users/kept/.ssh", "/Users/kept"));

  // The 33rd home empties the map first; the trees are built again, the same.
  (void)ProtectedData::treesFor(lexical(), "/Users/thirty-third");
  EXPECT_EQ(ProtectedData::keptTreeCount(), 1u);
  const auto rebuilt = ProtectedData::treesFor(lexical(), "/Users/kept");
  EXPECT_NE(rebuilt, kept);
  EXPECT_EQ(rebuilt->ancestors, kept->ancestors);
  EXPECT_TRUE(isProtected("/Users/kept/.ssh", "/Users/kept"));
  EXPECT_FALSE(isProtected("/Users/kept/Documents", "/Users/kept"));
}

TEST(ProtectedDataTest, ManyHomesAtOnceKeepTheirAnswers) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 40; ++i) {
        const std::string home = "/Users/u" + std::to_string(t * 100 + i);
        if (!isProtected(home + "/Library/Keychains", home) || isProtected(home + "/Music", home) ||
            !ProtectedData::holdsProtected(lexical(), home + "/Library", home)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(ProtectedData::keptTreeCount(), 32u);
}

}  // namespace
}  // namespace vantle
