/*
 * Checks the rules that decide whether a path is protected, lies above something protected, is a
 * container's documents or is a dot file. The expected lists are written out as tables and
 * compared with what ProtectedData returns; tables of paths then exercise the rules built on them.
 * Most cases run on the file system from lexical(), where no path resolves, so the text alone
 * decides, while the link tests build real folders and use linuxFileSystem(). The last two tests
 * concern the trees treesFor keeps per home, which outlive a single test, so they cannot assume an
 * empty map at the start.
 */
#include "privileged/protected/ProtectedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "privileged/protected/FolderLooks.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/SameEntries.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Call = testing::FaultyFileSystem::Call;
using Forms = std::set<std::string>;

// The home that the path tables below are written against. No such folder is created, since on the
// lexical() file system the text is enough.
constexpr std::string_view ann = "/Users/ann";
// Stands in the wallet storage paths of ListRulesKeep. The matching cases in ListRulesLeave use an
// identifier that is not listed, so the two differ in the list lookup and not in the shape of the
// path.
constexpr std::string_view listedChromium = "nkbihfbeogaeaoehlefnkodbefgpgknn";

// A file system on which nothing resolves: every form is the path's own text.
std::shared_ptr<platform::FileSystem> lexical() {
  // One instance serves each caller. A static local is initialised once even when several threads
  // arrive together, which matters because ManyHomesAtOnceKeepTheirAnswers calls this from four
  // threads.
  static const auto fileSystem = [] {
    auto faulty = std::make_shared<testing::FaultyFileSystem>();
    // With realPath failing, a link on the machine that runs the tests, such as one at /var or
    // /tmp, cannot add forms to the expected answers.
    faulty->fail(Call::realPath, ENOENT);
    return faulty;
  }();
  return fileSystem;
}

// Asks the rules with the home defaulting to /Users/ann. Tests about another home must pass it, or
// its paths are judged as those of a stranger's home.
bool isProtected(std::string_view path, std::string_view home = ann) {
  return ProtectedData::isProtected(lexical(), path, home);
}

// No entry is empty, and none comes twice, letter case aside.
::testing::AssertionResult onceEachInAnyLetterCase(std::span<const std::string_view> list) {
  // Holds the entries in lower case, so ".ssh" and ".SSH" would count as the same entry. The lists
  // are matched without regard to letter case, which makes such a pair a duplicate.
  std::set<std::string> seen;
  for (const std::string_view entry : list) {
    std::string folded(entry);
    // The lambda takes an unsigned char because tolower is undefined for a negative value, which a
    // plain char above 127 can be.
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (entry.empty()) return ::testing::AssertionFailure() << "an entry is empty";
    // insert reports false in second when the folded text was there already, so the second of two
    // equal entries is the one named in the failure.
    if (!seen.insert(folded).second) return ::testing::AssertionFailure() << entry << " comes twice";
  }
  return ::testing::AssertionSuccess();
}

// Protected data's lists as macOS names the places; none has a set order, so they compare in any order.
constexpr std::string_view personalDataTable[] = {
    "Library/Mobile Documents", "Library/CloudStorage", "Library/Keychains", "Library/Passes", "Library/Spelling",
    "Library/KeyboardServices", "Library/Autosave Information", "Library/Application Support/MobileSync",
    "Library/Application Support/AddressBook", "Library/Application Support/CallHistoryDB", "Library/Mail",
    "Library/Messages", "Library/Safari", "Library/Containers/com.apple.Safari/Data/Library/Safari",
    "Library/Calendars", "Library/Reminders", "Library/Contacts", "Library/Photos", "Library/Shortcuts",
    "Library/Group Containers/group.is.workflow.shortcuts", "Library/Group Containers/group.is.workflow.my.app",
    "Library/HomeKit", "Library/Accounts", "Library/Finance", "Library/IdentityServices",
    "Library/Application Support/CallHistoryTransactions", "Library/Application Support/FaceTime",
    "Library/Containers/com.apple.freeform", "Library/Containers/com.apple.journal",
    "Library/Containers/com.apple.Stickies/Data/Library/Stickies", ".Trash", ".ssh", ".gnupg", ".aws",
    ".password-store",
};
// Paths below the home, mostly single files, so that the folder around them stays open:
// .android/debug.keystore is kept by ListRulesKeep while .android/avd is left by ListRulesLeave.
constexpr std::string_view developerSecretsTable[] = {
    ".android/debug.keystore", ".m2/settings-security.xml", ".gradle/gradle.properties", ".git-credentials",
};
// Paths below the home again, each covering whatever lies under it: .electrum/wallets also keeps
// .electrum/wallets/default_wallet. An entry further makes the folders above it hold protected
// data, which is why /Users/ann/Monero is held back through Monero/wallets.
constexpr std::string_view walletPathsTable[] = {
    "Library/Application Support/Bitcoin/wallets", "Library/Application Support/Bitcoin/wallet.dat",
    "Library/Application Support/Litecoin/wallets", "Library/Application Support/Litecoin/wallet.dat",
    "Library/Application Support/Dogecoin/wallet.dat", "Library/Application Support/Namecoin/wallets",
    "Library/Application Support/Namecoin/wallet.dat", "Library/Application Support/Groestlcoin/wallets",
    "Library/Application Support/Groestlcoin/wallet.dat", "Library/Application Support/Liquid/wallets",
    "Library/Application Support/Liquid/wallet.dat", "Library/Application Support/Elements/wallets",
    "Library/Application Support/Elements/wallet.dat", "Library/Application Support/DashCore/wallets",
    "Library/Application Support/DashCore/wallet.dat", "Library/Application Support/DashCore/backups",
    "Library/Application Support/PIVX/wallets", "Library/Application Support/PIVX/wallet.dat",
    "Library/Application Support/PIVX/backups", "Library/Application Support/firo/wallet.dat",
    "Library/Application Support/firo/backups", "Library/Application Support/zcoin/wallet.dat",
    "Library/Application Support/zcoin/backups", "Library/Application Support/Zcash/wallet.dat",
    "Library/Application Support/Zcash/zingo-wallet.dat",
    "Library/Application Support/Zcash/zecwallet-light-wallet.dat", ".zallet/wallet.db",
    ".zallet/encryption-identity.txt",
    "Library/Containers/me.hanh.ywallet.ywallet/Data/Library/Application Support/me.hanh.ywallet.ywallet/databases",
    "Monero/wallets", "Library/Application Support/MyMonero", ".electrum/wallets", ".electrum-ltc/wallets",
    ".electrum-grs/wallets", ".electron-cash/wallets", ".electrum-dash/wallets", ".electrum-abc/wallets",
    ".electrum-sv/wallets", ".electrum-nmc/wallets", ".sparrow/wallets", ".local/share/sparrow/wallets",
    ".walletwasabi/client/Wallets", ".walletwasabi/client/WalletBackups", ".gingerwallet/client/Wallets",
    ".gingerwallet/client/WalletBackups", ".specter/wallets", ".specter/devices", ".ashigaru",
    "Library/Application Support/bitcoin_safe", "Library/Application Support/joinmarket/wallets",
    "Library/Application Support/Bisq/btc_mainnet/wallet", "Library/Application Support/Bisq/btc_mainnet/keys",
    "Library/Application Support/Bisq2/db/private", "Library/Application Support/Haveno/xmr_mainnet/wallet",
    "Library/Application Support/Haveno/xmr_mainnet/keys", "Library/Application Support/Haveno-reto/xmr_mainnet/wallet",
    "Library/Application Support/Haveno-reto/xmr_mainnet/keys", "Library/Application Support/Liana/bitcoin",
    "Library/Application Support/Nunchuk", "Library/Application Support/Blockstream/Green/wallets",
    "Library/Application Support/Blockstream/Green/wallets2",
    "Library/Containers/io.bluewallet.bluewallet/Data/Library/Caches/keyvalue.realm",
    "Library/Containers/com.cypherstack.stackwallet/Data/Library/stackwallet", "Library/stackwallet",
    "Library/Application Support/Exodus/exodus.wallet", "Library/Application Support/Exodus/Backups",
    "Library/Application Support/atomic", "Library/Application Support/@onekeyhq/desktop",
    "Library/Application Support/frame/signers", "Library/Application Support/rabby-desktop",
    "Library/Application Support/umami", "Library/Application Support/MyTonWallet", "Library/Ethereum/keystore",
    ".lighthouse/mainnet/validators", ".lighthouse/mainnet/secrets", ".lighthouse/mainnet/wallets",
    "Library/Eth2Validators/prysm-wallet-v2", "Library/Application Support/ethereum2/wallets", "Library/Signer",
    ".foundry/keystores", ".ape/accounts", ".brownie/accounts", ".avalanche-cli/key", ".avalanchego/staking",
    "Library/Preferences/hardhat-nodejs", ".phoenix/seed.dat", ".eclair", "Library/Application Support/Lnd/data",
    ".lightning/bitcoin/hsm_secret", ".lightning/bitcoin/lightningd.sqlite3", ".lightning/bitcoin/emergency.recover",
    "Library/Application Support/albyhub", ".cashu", ".config/solana/id.json", ".config/stellar/identity",
    ".config/soroban/identity", ".sui/sui_config/sui.keystore", ".aptos/config.yaml", ".near-credentials",
    ".starknet_accounts", ".fuel/wallets", ".tezos-client/secret_keys", ".tezos-signer", ".gaia/keyring-file",
    ".gaia/keyring-test", ".gaia/config/priv_validator_key.json", ".osmosisd/keyring-file", ".osmosisd/keyring-test",
    ".osmosisd/config/priv_validator_key.json", "Library/Application Support/Daedalus Mainnet/wallets",
    "Library/Application Support/decrediton/wallets", "Library/Application Support/Dcrwallet/mainnet/wallet.db",
    "Library/Application Support/Dexc/mainnet/dexc.db", "Library/Application Support/Dexc/mainnet/assetdb",
    ".chia_keys", ".grin/main/wallet_data", ".grim/main/wallets", ".kaspa", "Library/Application Support/Kaspawallet",
    "Library/Nano/wallets.ldb", "Library/Nano/backup",
};
// Whole folders below the home. Cache folders whose names merely begin in a known way are covered
// by the next table instead.
constexpr std::string_view cloudDataTable[] = {
    "Library/Application Support/CloudDocs", "Library/Application Support/FileProvider", "Library/Daemon Containers",
    "Library/Caches/CloudKit", "Library/Caches/com.apple.bird", "Library/Caches/com.apple.cloudd",
};
// These are beginnings of folder names in Library/Caches, not whole names:
// com.apple.cloudkit.downloads matches the second, and com.apple.FileProvider the first, as letter
// case does not count.
constexpr std::string_view cacheBeginningsTable[] = {"com.apple.fileprovider", "com.apple.cloudkit"};
// Absolute paths, unlike the tables above, so they hold whichever home is asked about. They cover
// what lies below them too, such as /Library/Managed Preferences/ann.
constexpr std::string_view systemListTable[] = {
    "/Library/Keychains", "/Library/Managed Preferences", "/Library/Preferences/SystemConfiguration",
};
// The two Apple group containers with an exception: a firmware file lying directly in their
// Library/Caches/Firmware is left, while the rest of the container is kept like other Apple
// groups.
constexpr std::string_view configuratorGroupsTable[] = {
    "K36BKF7T3D.group.com.apple.configurator", "4WXS7A4F54.group.com.apple.configurator",
};
// Folders of the system Library, spelled in lower case. Within them Apple's items are kept and
// others left: /Library/LaunchDaemons/com.apple.x.plist is protected, com.example.x.plist beside
// it is not.
constexpr std::string_view appleOwnedLibraryFoldersTable[] = {
    "preferences", "launchdaemons", "launchagents", "privilegedhelpertools", "application support",
};
// The names that may stand with or without /private in front. Another name after /private, such as
// Users, gets no second form; PathFormsAddAndDropPrivate shows both.
constexpr std::string_view privateFoldersTable[] = {"var", "tmp", "etc"};
// Both .kube and .kube/config are listed because a dot file matches just the entry itself and not
// what lies below it.
constexpr std::string_view dotFilesTable[] = {
    ".config", ".cache", ".local", ".CFUserTextEncoding", ".kube", ".kube/config", ".zshrc", ".zprofile", ".zshenv",
    ".zsh_history", ".zsh_sessions", ".bashrc", ".bash_profile", ".bash_history", ".profile", ".gitconfig",
    ".gitignore_global", ".netrc", ".npmrc",
};
// Names directly below the home, without a path in front.
constexpr std::string_view homeFoldersTable[] = {
    "Applications", "Desktop", "Documents", "Downloads", "Library", "Movies", "Music", "Pictures", "Public",
};

// For these three lists just the size and the absence of duplicates are pinned down, so exchanging
// one entry for another would pass here. The lists whose exact contents matter are compared in the
// next test.
TEST(ProtectedDataTest, ListsHoldTheirCountsOnceEach) {
  struct Case {
    const char* label;
    std::span<const std::string_view> list;
    std::size_t size;
  };
  const Case cases[] = {
      {"work names", ProtectedData::workNames(), 3},
      {"ignorable names", ProtectedData::ignorableNames(), 2},
      {"library bundle extensions", ProtectedData::libraryBundleExtensions(), 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.size(), c.size) << c.label;
    EXPECT_TRUE(onceEachInAnyLetterCase(c.list)) << c.label;
  }
}

// Pins the contents in both directions: an entry added to or dropped from a list fails until the
// table above is changed as well, so a change of what is protected cannot slip in by accident.
TEST(ProtectedDataTest, EachListHoldsExactlyTheseEntriesInAnyOrder) {
  struct Case {
    const char* label;
    std::span<const std::string_view> list;
    std::span<const std::string_view> entries;
  };
  const Case cases[] = {
      {"personal data", ProtectedData::personalData(), personalDataTable},
      {"developer secrets", ProtectedData::developerSecrets(), developerSecretsTable},
      {"wallet paths", ProtectedData::walletPaths(), walletPathsTable},
      {"cloud data", ProtectedData::cloudData(), cloudDataTable},
      {"cache beginnings", ProtectedData::cacheBeginnings(), cacheBeginningsTable},
      {"system list", ProtectedData::systemList(), systemListTable},
      {"configurator groups", ProtectedData::configuratorGroups(), configuratorGroupsTable},
      {"Apple-owned Library folders", ProtectedData::appleOwnedLibraryFolders(), appleOwnedLibraryFoldersTable},
      {"private folders", ProtectedData::privateFolders(), privateFoldersTable},
      {"dot files", ProtectedData::dotFiles(), dotFilesTable},
      {"home folders", ProtectedData::homeFolders(), homeFoldersTable},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(testing::sameEntries(c.list, c.entries)) << c.label;
    // Asked of the list that ProtectedData returns and not of the table, so that the failure names
    // the entry that is empty or repeated.
    EXPECT_TRUE(onceEachInAnyLetterCase(c.list)) << c.label;
  }
}

// A home path belongs to one group. If two groups shared an entry, the joined list would hold it
// twice and the last check would fail.
TEST(ProtectedDataTest, TheHomeListIsItsFourGroupsTogetherEachPathOnce) {
  using Entries = std::span<const std::string_view>;
  // The groups are joined from the tables in this file, so the expectation does not depend on the
  // lists it is meant to check.
  std::vector<std::string_view> groups;
  for (const Entries group : {Entries(personalDataTable), Entries(developerSecretsTable), Entries(walletPathsTable),
                              Entries(cloudDataTable)}) {
    groups.insert(groups.end(), group.begin(), group.end());
  }
  // 35 personal entries, 4 developer secrets, 121 wallet paths and 6 cloud entries make 166. The
  // number guards the tables themselves, since an entry lost from both a table and its list would
  // otherwise go unseen.
  EXPECT_EQ(groups.size(), 166u);
  EXPECT_TRUE(testing::sameEntries(ProtectedData::homeList(), groups));
  EXPECT_TRUE(onceEachInAnyLetterCase(ProtectedData::homeList()));
}

// A path is compared in several spellings at once, and a rule that knows just one of them must
// still match. The forms are complete sets here, so a surplus form fails as well as a missing one.
TEST(ProtectedDataTest, PathFormsAddAndDropPrivate) {
  struct Case {
    const char* label;
    const char* path;
    Forms forms;
  };
  // Forms come from the text as written, without its last slash, and from the standardized text,
  // both in lower case at the end. The /private step looks at the text before lower-casing, so
  // /Var/x gains nothing. For "//private//etc/x" the written text also gives "//etc/x", while the
  // standardized "/private/etc/x" gives "/etc/x", four forms in total.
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

// Uses the real file system, since following a link needs realPath to succeed. The last component
// x does not exist, so a path whose end is missing must still be resolved as far as its folders
// go.
TEST(ProtectedDataTest, PathFormsFollowLinks) {
  testing::TemporaryFolder folder;
  folder.makeFolder("Real/Inner");
  folder.makeLink("Alias", folder / "Real");
  const Forms forms = ProtectedData::pathForms(platform::linuxFileSystem(), folder / "Alias/Inner/../Inner/x");
  // The forms are in lower case, but the temporary folder's own path may hold capitals, so the
  // expected texts are folded in the same way.
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text;
  };
  // Membership is tested and not equality, because where the temporary folder lies can add forms:
  // below /tmp each one would also appear with /private.
  EXPECT_TRUE(forms.contains(lower(folder / "Real/Inner/x")));
  // The path as written stays among the forms even though it resolved, dots and link included.
  EXPECT_TRUE(forms.contains(lower(folder / "Alias/Inner/../Inner/x")));
}

// Decides from the name alone whether an identifier is Apple's, without regard to letter case.
TEST(ProtectedDataTest, AppleIdentifiers) {
  struct Case {
    const char* name;
    bool apple;
  };
  // What may come before "com.apple." is, in this order, ten letters or digits with a dot and then
  // one group prefix. So UBF8T346G9.group.com.apple.notes passes, while the same two prefixes
  // swapped do not, nor does group twice. The dot after apple is needed, which rejects both
  // com.apple and com.applex.notes.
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

// Lists paths that must stay protected, arranged by the rule that keeps them. A path here often
// has a near twin in ListRulesLeave that marks the edge of the same rule, so the two tests should
// change together.
TEST(ProtectedDataTest, ListRulesKeep) {
  const std::string chrome = "/Users/ann/Library/Application Support/Google/Chrome/Default";
  // Built once because several cases probe the edges of the firmware exception below this
  // container.
  const std::string configurator = "/Users/ann/Library/Group Containers/K36BKF7T3D.group.com.apple.configurator";
  // Some cases are the near misses of an exception. Mail/Bundles and a .bundle in it are kept, as
  // just a .mailbundle is let go. In the Firmware folder ".ipsw" is kept, having no name before
  // its extension, and so is sub/x.ipsw, which is not directly inside. /Users/bob/.ssh shows that
  // other homes under /Users are covered although the home asked about is ann's.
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

// The other side of ListRulesKeep: paths that must stay free, many of them one detail away from a
// protected one. A rule made too broad shows up here.
TEST(ProtectedDataTest, ListRulesLeave) {
  const std::string configurator = "/Users/ann/Library/Group Containers/K36BKF7T3D.group.com.apple.configurator";
  // The differences are small. "photoslibrary" and "Trashes" lack the leading dot,
  // .GlobalPreferences.plist lies outside Preferences or ends in .bak, loginwindow.plist lies in
  // the user's Library and not the system's, and the receipt lies one folder too deep. /Library
  // and /Users/ann/Library are not protected themselves, but holdsProtected is true for both.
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

// The same rules on real folders, where a path reaches protected data by a route its text does not
// show.
TEST(ProtectedDataTest, ThroughLinksAndDotDot) {
  testing::TemporaryFolder folder;
  // The home is the temporary one and is passed to each call, as the default home would put none
  // of these folders under the home rules.
  const std::string home = folder.makeFolder("Users/ann");
  folder.makeFolder("Users/ann/Library/Keychains");
  folder.makeFolder("Users/ann/Documents");
  folder.makeLink("Users/ann/Shortcut", home + "/Library");
  const auto& fs = platform::linuxFileSystem();
  // The key file itself is not created. Resolving the existing folders in front of it is enough to
  // turn Shortcut/Keychains into Library/Keychains.
  EXPECT_TRUE(ProtectedData::isProtected(fs, home + "/Shortcut/Keychains/login.keychain-db", home));
  EXPECT_TRUE(ProtectedData::isProtected(fs, home + "/Documents/../Library/Keychains", home));
  // The link resolves to Library, which is not protected as a whole but has protected folders in
  // it, so the two questions get different answers for one path.
  EXPECT_FALSE(ProtectedData::isProtected(fs, home + "/Shortcut", home));
  EXPECT_TRUE(ProtectedData::holdsProtected(fs, home + "/Shortcut", home));
}

// holdsProtected asks about folders strictly above protected data. A protected place itself
// answers false here, so a caller that is to spare such data needs isProtected as well.
TEST(ProtectedDataTest, FoldersAboveProtectedDataAreHeldBack) {
  struct Case {
    const char* path;
    bool holds;
  };
  // Library/Mail and /Library/Keychains are entries of the lists and therefore false.
  // Library/Caches is true because of entries like Library/Caches/CloudKit, .config because of
  // .config/solana/id.json, and /Library/Preferences because of SystemConfiguration below it.
  // /Users/bob/Library shows that other homes count too.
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

// This question takes no home: the shape of the path decides, wherever the Library folder lies.
TEST(ProtectedDataTest, ContainerDocumentsByPath) {
  struct Case {
    const char* path;
    bool documents;
  };
  // The pattern is Library/Containers, one container name, then Data/Documents, followed by
  // anything or nothing, in any letter case. Without Library in front of Containers the path does
  // not match, and stopping at Data does not match either.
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

// Matches single entries of one given home. Unlike the protected trees it reaches neither below an
// entry nor into another user's home.
TEST(ProtectedDataTest, DotFilesAreTheEntriesThemselves) {
  struct Case {
    const char* path;
    bool dotFile;
  };
  // .config matches but .config/app does not, while .kube/config matches because it is an entry of
  // its own. .ssh is missing from this list, as it is protected data instead.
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

// The trees worked out for a home are kept for the next question, up to 32 homes. The steps depend
// on each other: fill the map, prove the first home survived, then overflow it.
TEST(ProtectedDataTest, TreesAreKeptForAtMost32Homes) {
  const auto kept = ProtectedData::treesFor(lexical(), "/Users/kept");
  // Letter case and a final slash do not make a new home. Pointers are compared here, so this
  // proves that the kept trees were handed out again and not equal ones built anew.
  EXPECT_EQ(ProtectedData::treesFor(lexical(), "/USERS/Kept/"), kept);
  // The loop runs until the count is 32 instead of adding a fixed 31, because earlier tests in the
  // same process may have left homes in the map.
  for (int i = 0; ProtectedData::keptTreeCount() < 32; ++i) {
    (void)ProtectedData::treesFor(lexical(), "/Users/filler-" + std::to_string(i));
  }
  // With 32 homes in it the map is full but has not been emptied, so the first home still has its
  // trees.
  EXPECT_EQ(ProtectedData::treesFor(lexical(), "/Users/kept"), kept);
  EXPECT_TRUE(isProtected("/Users/kept/.ssh", "/Users/kept"));

  // The 33rd home empties the map first; the trees are built again, the same.
  (void)ProtectedData::treesFor(lexical(), "/Users/thirty-third");
  // Not one old home is dropped to make room but the whole map, leaving just the newcomer.
  EXPECT_EQ(ProtectedData::keptTreeCount(), 1u);
  const auto rebuilt = ProtectedData::treesFor(lexical(), "/Users/kept");
  // kept is still read after the map was emptied, so what treesFor hands out must outlive its
  // place in the map. As the old trees are still alive, the new ones cannot sit at the same
  // address, which makes this comparison reliable.
  EXPECT_NE(rebuilt, kept);
  // Compares contents, where the line above compares addresses.
  EXPECT_EQ(rebuilt->ancestors, kept->ancestors);
  EXPECT_TRUE(isProtected("/Users/kept/.ssh", "/Users/kept"));
  EXPECT_FALSE(isProtected("/Users/kept/Documents", "/Users/kept"));
}

// Four threads with 40 homes each ask about 160 homes, five times what the map holds, so it is
// emptied repeatedly while other threads are still using trees from it.
TEST(ProtectedDataTest, ManyHomesAtOnceKeepTheirAnswers) {
  std::vector<std::thread> threads;
  // Wrong answers are counted and checked after the threads have ended, so a failure is reported
  // once. The threads share this counter, hence the atomic.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 40; ++i) {
        // Thread 0 asks about u0 to u39, thread 1 about u100 to u139 and so on, so no two threads
        // share a home and each adds new ones to the map.
        const std::string home = "/Users/u" + std::to_string(t * 100 + i);
        // One question must be true, one false and one true of a folder above, so trees of another
        // home or half-built ones would give at least one wrong answer.
        if (!isProtected(home + "/Library/Keychains", home) || isProtected(home + "/Music", home) ||
            !ProtectedData::holdsProtected(lexical(), home + "/Library", home)) {
          ++wrong;
        }
      }
    });
  }
  // The threads hold a reference to wrong, so they must have ended before it is read or goes out
  // of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Just the upper bound is checked, since the number left depends on what earlier tests had put
  // in the map.
  EXPECT_LE(ProtectedData::keptTreeCount(), 32u);
}

}  // namespace
}  // namespace vantle
