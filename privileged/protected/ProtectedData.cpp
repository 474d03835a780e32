/*
 * Judges whether a path is protected, or lies above something protected, by comparing lower-cased
 * path components. A path is first spread into several spellings (as written, standardized, with
 * links resolved, with and without "/private"), and one matching spelling is enough for a yes.
 * Rules tied to a home are looked up in a prefix tree built from the home lists; the other rules
 * read the components or the text directly. The trees are kept per home in one map shared by all
 * threads behind a mutex. Callers with several questions about one path can make its forms and the
 * home keys once and pass them to each.
 */
#include "privileged/protected/ProtectedData.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/text/PathText.h"
#include "privileged/base/PathComponents.h"
#include "privileged/folders/SystemFolders.h"
#include "privileged/protected/FolderLooks.h"
#include "privileged/protected/LoweredText.h"
#include "privileged/protected/Wallets.h"

namespace vantle::ProtectedData {
namespace {

using FileSystemPointer = std::shared_ptr<platform::FileSystem>;
using Components = std::vector<std::string>;

// Keeps the tree map small: a home past this many empties it first.
constexpr std::size_t keptTreeLimit = 32;

// The returned function holds its own share of the file system, so it may outlive the caller's
// pointer. Any realpath failure becomes "no answer", not an error.
platform::PathText::Resolve resolver(const FileSystemPointer& fileSystem) {
  return [fileSystem](const std::string& path) -> std::optional<std::string> {
    auto real = fileSystem->realPath(path);
    if (!real) return std::nullopt;
    return std::move(*real);
  };
}

bool isIn(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

Components components(std::string_view loweredPath) { return PathComponents::components(loweredPath); }

Components loweredComponents(std::string_view path) { return components(lowered(path)); }

// Compares whole components, so "library/mail" does not begin "library/mailbox"; a path does begin
// with itself. The size test must come first, as it keeps std::equal from reading past the end of
// the shorter path.
bool beginsWith(const Components& path, const Components& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The path with and without the "/private" that holds /var, /tmp and /etc, judged on its
// components as written.
std::vector<std::string> variants(const std::string& path) {
  const std::vector<std::string_view> pieces = PathComponents::pieces(path);
  // "/var/log" also yields "/private/var/log"; a text without a leading slash gets one after
  // "/private".
  if (!pieces.empty() && isIn(privateFolders(), pieces[0])) {
    return {path, std::string("/private") + (path.starts_with('/') ? "" : "/") + path};
  }
  if (pieces.size() >= 2 && pieces[0] == "private" && isIn(privateFolders(), pieces[1])) {
    // Everything after the "private" component: "/var/…" however many slashes led in.
    const auto after = static_cast<std::size_t>(pieces[0].data() - path.data()) + pieces[0].size();
    // The pieces are views into the path, so pointer distance gives the offset: in "//private/var"
    // the first piece starts at 2 and is 7 long, and the rest from 9 is "/var".
    return {path, path.substr(after)};
  }
  return {path};
}

// The key serves both as the map's key and as the text the tree's paths are built on, so it must
// be standardized and lower-cased in the same way for every caller.
std::string homeKey(const FileSystemPointer& fileSystem, std::string_view home) {
  return lowered(platform::PathText::standardizingPath(home, resolver(fileSystem)));
}

bool isCaller(const HomeKeys& home, const std::string& key) {
  return std::find(home.keys.begin(), home.keys.end(), key) != home.keys.end();
}

// Adds one path to the prefix tree, creating branches as needed. Without beginnings the last
// branch ends a tree, so it and everything below it are members; with beginnings only those
// children count whose names start with one of them.
void insert(Trees& trees, const Components& path, std::span<const std::string_view> beginnings) {
  Branch* branch = &trees.root;
  for (const std::string& part : path) branch = &branch->next[part];
  if (beginnings.empty()) branch->endsATree = true;
  branch->beginnings.insert(branch->beginnings.end(), beginnings.begin(), beginnings.end());
  // Records each strict ancestor, the empty list for "/" included, but not the path itself:
  // "/users/ann/library/mail" adds "/", "/users", "/users/ann" and "/users/ann/library".
  for (std::size_t length = 0; length < path.size(); ++length) {
    trees.ancestors.insert(Components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length)));
  }
}

// The lists are written with capital letters, so each path is lower-cased after it is joined to
// the home; lookups compare bytes and would miss it otherwise.
std::shared_ptr<const Trees> buildTrees(const std::string& key) {
  auto trees = std::make_shared<Trees>();
  for (const std::string_view relative : homeList()) {
    insert(*trees, loweredComponents(platform::PathText::appendingPathComponent(key, relative)), {});
  }
  const Components caches = loweredComponents(platform::PathText::appendingPathComponent(key, "Library/Caches"));
  insert(*trees, caches, cacheBeginnings());
  // The Caches folder itself lies above protected data.
  trees->ancestors.insert(caches);
  return trees;
}

// The lock guards the map itself. The trees are const once stored and can be read without it.
struct TreeMap {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const Trees>> trees;
};

// A function-local static is constructed once, on first use, even when several threads arrive
// together.
TreeMap& treeMap() {
  static TreeMap map;
  return map;
}

std::shared_ptr<const Trees> treesForKey(const std::string& key) {
  TreeMap& map = treeMap();
  // Held while a missing tree is built, so that each is built once while it is kept.
  const std::lock_guard lock(map.lock);
  if (const auto kept = map.trees.find(key); kept != map.trees.end()) return kept->second;
  std::shared_ptr<const Trees> built = buildTrees(key);
  // Emptying the map does not disturb a judgement under way, because each caller holds its tree by
  // shared pointer. The test runs before the new tree is added, so the map never holds more than
  // the limit.
  if (map.trees.size() >= keptTreeLimit) map.trees.clear();
  map.trees.emplace(key, built);
  return built;
}

// The homes whose trees judge a form: the caller's, and the one under /Users the form
// lies in, if any.
std::vector<std::string> homesOf(const Components& form, const HomeKeys& callerKeys) {
  std::vector<std::string> homes = callerKeys.keys;
  // "/users/bob/music" is thus judged by the trees of "/users/bob" even when another user asks. If
  // that is the caller's home too, it appears twice, which repeats a lookup but changes no answer.
  if (form.size() > 1 && form[0] == "users") homes.push_back("/users/" + form[1]);
  return homes;
}

std::shared_ptr<const Trees> treesOfHome(const FileSystemPointer& fileSystem, const std::string& home,
                                         const HomeKeys& callerKeys) {
  // The caller's keys are finished keys and go straight to the map; another home is still a plain
  // text and has to be made into a key first.
  return isCaller(callerKeys, home) ? treesForKey(home) : treesFor(fileSystem, home);
}

// Every component is tested, so an item deep inside a library bundle counts as well as the bundle
// itself.
bool isMediaLibrary(const Components& form) {
  return std::any_of(form.begin(), form.end(), [](const std::string& part) { return hasLibraryBundleExtension(part); });
}

// Matches the trash folder and everything in it at three places: "/.trashes",
// "/volumes/<name>/.trashes" and "/system/volumes/<name>/.trashes". The size tests guard the
// indexes that follow them.
bool isInVolumeTrash(const Components& c) {
  return (!c.empty() && c[0] == ".trashes") || (c.size() >= 3 && c[0] == "volumes" && c[2] == ".trashes") ||
         (c.size() >= 4 && c[0] == "system" && c[1] == "volumes" && c[3] == ".trashes");
}

bool isGlobalPreferences(const std::string& form) {
  // Only a text that holds the name's beginning can end in such a name.
  if (form.find(".globalpreferences") == std::string::npos) return false;
  const std::string name = platform::PathText::lastPathComponent(form);
  const std::string folder = platform::PathText::deletingLastPathComponent(form);
  // Beginning and ending are tested apart, so a name with something in between matches too, such
  // as ".globalpreferences.x.plist" in a byhost folder. The folder may belong to any home or to
  // the system's own Library.
  return name.starts_with(".globalpreferences") && name.ends_with(".plist") &&
         (folder.ends_with("/library/preferences") || folder.ends_with("/library/preferences/byhost"));
}

// A firmware download in an Apple Configurator group container, the one item of such a
// container that may go: <group>/Library/Caches/Firmware/<name>.ipsw.
bool isConfiguratorFirmware(const Components& c, std::size_t group) {
  static const std::vector<std::string> groups = [] {
    std::vector<std::string> out;
    for (const std::string_view name : configuratorGroups()) out.push_back(lowered(name));
    return out;
  }();
  // Exactly five components from the group on: with the group at index 4,
  // "/users/ann/library/group containers/<group>/library/caches/firmware/a.ipsw" has 9, and 9 - 4
  // is 5. The folders above the file and anything deeper therefore stay protected.
  if (std::find(groups.begin(), groups.end(), c[group]) == groups.end() || c.size() - group != 5) return false;
  const std::string& file = c.back();
  // ".ipsw" is five characters long, so the size test asks for a name in front of the extension.
  return c[group + 1] == "library" && c[group + 2] == "caches" && c[group + 3] == "firmware" && file.size() > 5 &&
         file.ends_with(".ipsw");
}

// Looks for the folder pair at any depth, not just in the caller's home, and also matches what
// lies inside the container. The firmware exception lifts this rule alone; the other rules can
// still protect the file.
bool isAppleGroupContainer(const Components& c) {
  for (std::size_t i = 2; i < c.size(); ++i) {
    if (c[i - 2] == "library" && c[i - 1] == "group containers" && isAppleIdentifier(c[i]) &&
        !isConfiguratorFirmware(c, i)) {
      return true;
    }
  }
  return false;
}

bool isAppleOwnedInSystemLibrary(const Components& c) {
  // The first component must be "library", which limits this to the Library at the root; one in a
  // home starts with "users".
  if (c.size() < 3 || c[0] != "library" || !isIn(appleOwnedLibraryFolders(), c[1])) return false;
  if (isAppleIdentifier(c[2])) return true;
  // Only these two folders have a name list to ask in addition; in the other listed folders the
  // identifier test above decides alone.
  if (c[1] == "preferences") return SystemFolders::belongsToMacOS(c[2], SystemFolders::List::preferences);
  if (c[1] == "application support") {
    return SystemFolders::belongsToMacOS(c[2], SystemFolders::List::applicationSupport);
  }
  return false;
}

// Testing the "/private" spelling is enough, because the forms of "/var/db/receipts/x" include it.
// The exact size limits the rule to direct children of the receipts folder.
bool isAppleReceipt(const Components& c) {
  return c.size() == 5 && c[0] == "private" && c[1] == "var" && c[2] == "db" && c[3] == "receipts" &&
         isAppleIdentifier(c[4]);
}

// Hands each component over together with its parent, the child first. Writing k + 1 < size keeps
// an empty path from wrapping below zero.
bool isWalletStorageOnPath(const Components& c) {
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    if (isWalletStorage(c[k + 1], c[k])) return true;
  }
  return false;
}

// A Mail plug-in in the home's Library/Mail/Bundles, which the Mail tree does not keep.
bool isMailPlugIn(const FileSystemPointer& fileSystem, const std::string& home, const std::string& form) {
  // Both home and form are spread into spellings, so that a home under "/private/var" still meets
  // a form written with "/var".
  for (const std::string& homeForm : pathForms(fileSystem, home)) {
    Components bundles = components(homeForm);
    bundles.insert(bundles.end(), {"library", "mail", "bundles"});
    for (const std::string& variant : variants(form)) {
      const Components c = components(variant);
      // The path must be longer than the Bundles folder, which also makes the index valid. The
      // folder itself stays protected, while a plug-in and everything inside it match.
      if (c.size() > bundles.size() && beginsWith(c, bundles) && c[bundles.size()].ends_with(".mailbundle")) {
        return true;
      }
    }
  }
  return false;
}

bool isInHomeTrees(const FileSystemPointer& fileSystem, const std::string& form, const Components& c,
                   const HomeKeys& callerKeys) {
  for (const std::string& home : homesOf(c, callerKeys)) {
    // The plug-in test resolves paths, so it runs only for a form that the tree already holds. A
    // form excused for one home goes on to the next, whose tree may still claim it.
    if (isTreeMember(*treesOfHome(fileSystem, home, callerKeys), c) && !isMailPlugIn(fileSystem, home, form)) {
      return true;
    }
  }
  return false;
}

const std::vector<Components>& systemComponents() {
  // Split and lower-cased once, on first use, since each judged form is compared with the whole
  // list.
  static const std::vector<Components> lists = [] {
    std::vector<Components> out;
    for (const std::string_view path : systemList()) out.push_back(loweredComponents(path));
    return out;
  }();
  return lists;
}

bool isInSystemList(const Components& c) {
  return std::any_of(systemComponents().begin(), systemComponents().end(),
                     [&](const Components& system) { return beginsWith(c, system); });
}

// The strict size comparison leaves out the listed folders themselves. "/library" lies above
// "/library/keychains", and the empty component list of "/" lies above them all.
bool isAboveSystemList(const Components& c) {
  return std::any_of(systemComponents().begin(), systemComponents().end(),
                     [&](const Components& system) { return c.size() < system.size() && beginsWith(system, c); });
}

}  // namespace

// Paths relative to a home, each covering the item and everything below it. The views point to
// string literals, so the span stays valid for the life of the program.
std::span<const std::string_view> personalData() {
  static constexpr auto list = std::to_array<std::string_view>({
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
  });
  return list;
}

// Each entry names a single file: its neighbours are not covered, but the folder around it becomes
// an ancestor, so holdsProtected answers yes for ".gradle".
std::span<const std::string_view> developerSecrets() {
  static constexpr auto list = std::to_array<std::string_view>({
      ".android/debug.keystore", ".m2/settings-security.xml", ".gradle/gradle.properties", ".git-credentials",
  });
  return list;
}

// Fixed places relative to a home, beside the isWalletStorage test, which judges a name and its
// parent wherever they lie. An entry naming a file, such as "Bitcoin/wallet.dat", leaves the rest
// of its folder to the other rules.
std::span<const std::string_view> walletPaths() {
  static constexpr auto list = std::to_array<std::string_view>({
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
      "Library/Application Support/Haveno/xmr_mainnet/keys",
      "Library/Application Support/Haveno-reto/xmr_mainnet/wallet",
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
      ".lightning/bitcoin/hsm_secret", ".lightning/bitcoin/lightningd.sqlite3",
      ".lightning/bitcoin/emergency.recover", "Library/Application Support/albyhub", ".cashu",
      ".config/solana/id.json", ".config/stellar/identity", ".config/soroban/identity",
      ".sui/sui_config/sui.keystore", ".aptos/config.yaml", ".near-credentials", ".starknet_accounts",
      ".fuel/wallets", ".tezos-client/secret_keys", ".tezos-signer", ".gaia/keyring-file", ".gaia/keyring-test",
      ".gaia/config/priv_validator_key.json", ".osmosisd/keyring-file", ".osmosisd/keyring-test",
      ".osmosisd/config/priv_validator_key.json", "Library/Application Support/Daedalus Mainnet/wallets",
      "Library/Application Support/decrediton/wallets", "Library/Application Support/Dcrwallet/mainnet/wallet.db",
      "Library/Application Support/Dexc/mainnet/dexc.db", "Library/Application Support/Dexc/mainnet/assetdb",
      ".chia_keys", ".grin/main/wallet_data", ".grim/main/wallets", ".kaspa",
      "Library/Application Support/Kaspawallet", "Library/Nano/wallets.ldb", "Library/Nano/backup",
  });
  return list;
}

// These match as whole components: "com.apple.bird" does not cover a cache folder whose name
// merely starts that way. Names to be matched by their beginning belong in cacheBeginnings.
std::span<const std::string_view> cloudData() {
  static constexpr auto list = std::to_array<std::string_view>({
      "Library/Application Support/CloudDocs", "Library/Application Support/FileProvider",
      "Library/Daemon Containers", "Library/Caches/CloudKit", "Library/Caches/com.apple.bird",
      "Library/Caches/com.apple.cloudd",
  });
  return list;
}

std::span<const std::string_view> homeList() {
  // Joined once, on first use. Only views are copied, and they still point to the literals of the
  // four lists. A path added to any of those lists reaches every home's tree through here.
  static const std::vector<std::string_view> list = [] {
    std::vector<std::string_view> all;
    for (const auto group : {personalData(), developerSecrets(), walletPaths(), cloudData()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return list;
}

// Compared with lower-cased names without being lowered themselves, so entries must be in lower
// case. "com.apple.cloudkit" also takes in "com.apple.cloudkit.cache" directly below
// Library/Caches.
std::span<const std::string_view> cacheBeginnings() {
  static constexpr auto list = std::to_array<std::string_view>({"com.apple.fileprovider", "com.apple.cloudkit"});
  return list;
}

// Absolute paths, independent of any home; systemComponents lower-cases them before use.
std::span<const std::string_view> systemList() {
  static constexpr auto list = std::to_array<std::string_view>({
      "/Library/Keychains", "/Library/Managed Preferences", "/Library/Preferences/SystemConfiguration",
  });
  return list;
}

std::span<const std::string_view> configuratorGroups() {
  static constexpr auto list = std::to_array<std::string_view>({
      "K36BKF7T3D.group.com.apple.configurator", "4WXS7A4F54.group.com.apple.configurator",
  });
  return list;
}

// Looked up with an already lower-cased component, so an entry with a capital letter would never
// match.
std::span<const std::string_view> appleOwnedLibraryFolders() {
  static constexpr auto list = std::to_array<std::string_view>({
      "preferences", "launchdaemons", "launchagents", "privilegedhelpertools", "application support",
  });
  return list;
}

std::span<const std::string_view> privateFolders() {
  static constexpr auto list = std::to_array<std::string_view>({
      "var", "tmp", "etc",
  });
  return list;
}

// Relative to the home and matched whole: ".config" stands for the folder itself, not for its
// contents, which is why ".kube/config" is listed beside ".kube".
std::span<const std::string_view> dotFiles() {
  static constexpr auto list = std::to_array<std::string_view>({
      ".config", ".cache", ".local", ".CFUserTextEncoding", ".kube", ".kube/config", ".zshrc", ".zprofile",
      ".zshenv", ".zsh_history", ".zsh_sessions", ".bashrc", ".bash_profile", ".bash_history", ".profile",
      ".gitconfig", ".gitignore_global", ".netrc", ".npmrc",
  });
  return list;
}

std::span<const std::string_view> homeFolders() {
  static constexpr auto list = std::to_array<std::string_view>({
      "Applications", "Desktop", "Documents", "Downloads", "Library", "Movies", "Music", "Pictures", "Public",
  });
  return list;
}

std::set<std::string> pathForms(const FileSystemPointer& fileSystem, std::string_view path) {
  const platform::PathText::Resolve resolve = resolver(fileSystem);
  std::set<std::string> forms;
  // Three spellings with up to two variants each make at most six forms, and the set drops those
  // that become equal once lower-cased.
  const std::string writtenForms[] = {std::string(path), platform::PathText::standardizingPath(path, resolve),
                                      platform::PathText::resolvingSymlinksInPath(path, resolve)};
  for (std::size_t i = 0; i < std::size(writtenForms); ++i) {
    const std::string& written = writtenForms[i];
    // Mostly the three are one text: its variants are made once.
    if (std::find(writtenForms, writtenForms + i, written) != writtenForms + i) continue;
    for (std::string variant : variants(written)) {
      // "/tmp/A/" ends up as "/tmp/a" and "/private/tmp/a". The size test keeps "/" from becoming
      // empty.
      if (variant.size() > 1 && variant.ends_with('/')) variant.pop_back();
      forms.insert(lowered(variant));
    }
  }
  return forms;
}

bool isAppleIdentifier(std::string_view name) {
  const std::string whole = lowered(name);
  std::string_view text = whole;
  // A dot at index 10 after ten letters or digits marks a team prefix, and 11 characters go, the
  // dot included: "abcde12345.group.com.apple.notes" becomes "group.com.apple.notes". The view
  // reads from the lowered copy, which must stay alive until the return.
  if (const std::size_t dot = text.find('.'); dot == 10) {
    const bool teamPrefix = std::all_of(text.begin(), text.begin() + 10, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (teamPrefix) text.remove_prefix(11);
  }
  for (const std::string_view group : {"group.", "groups.", "systemgroup."}) {
    if (text.starts_with(group)) {
      text.remove_prefix(group.size());
      // At most one group prefix is taken off, so the example goes on as "com.apple.notes".
      break;
    }
  }
  // The closing dot matters: "com.appleseed.tool" and a bare "com.apple" do not count.
  return text.starts_with("com.apple.");
}

std::shared_ptr<const Trees> treesFor(const FileSystemPointer& fileSystem, std::string_view home) {
  return treesForKey(homeKey(fileSystem, home));
}

std::size_t keptTreeCount() {
  TreeMap& map = treeMap();
  const std::lock_guard lock(map.lock);
  return map.trees.size();
}

// Walks down one branch per component, which must be lower-cased already. It answers yes at the
// first branch that ends a tree, so "/users/ann/library/mail/v10" is decided at "mail". A path
// that leaves the branches, or runs out before such an end, is no member; the latter case belongs
// to the ancestors.
bool isTreeMember(const Trees& trees, const std::vector<std::string>& components) {
  const Branch* branch = &trees.root;
  for (const std::string& part : components) {
    // Beginnings are tested before the exact child, because a name matched by its beginning
    // usually has no branch of its own.
    for (const std::string& beginning : branch->beginnings) {
      if (part.starts_with(beginning)) return true;
    }
    const auto child = branch->next.find(part);
    if (child == branch->next.end()) return false;
    if (child->second.endsATree) return true;
    branch = &child->second;
  }
  return false;
}

Forms formsOf(const FileSystemPointer& fileSystem, std::string_view path) {
  Forms out{std::string(path), {}};
  // Text and components are kept side by side, since some rules read the text and most read the
  // components; neither has to be made again for each rule.
  for (const std::string& form : pathForms(fileSystem, path)) out.forms.push_back({form, components(form)});
  return out;
}

// The caller's home as written and, where it passes through a link, as resolved: the
// place check judges the kernel's spelling, and a protected item must be refused in both.
HomeKeys homeKeysOf(const FileSystemPointer& fileSystem, std::string_view home) {
  HomeKeys out{{homeKey(fileSystem, home)}};
  // When the home cannot be resolved, the key as written stands alone, so there is always at least
  // one key.
  if (auto resolved = fileSystem->realPath(std::string(home))) {
    std::string key = lowered(*resolved);
    if (key != out.keys.front()) out.keys.push_back(std::move(key));
  }
  return out;
}

bool isProtected(const FileSystemPointer& fileSystem, std::string_view path, std::string_view home) {
  const HomeKeys keys = homeKeysOf(fileSystem, home);
  return isProtected(fileSystem, formsOf(fileSystem, path), keys);
}

bool isProtected(const FileSystemPointer& fileSystem, const Forms& forms, const HomeKeys& keys) {
  for (const auto& [form, c] : forms.forms) {
    // Any rule on any spelling is enough. The home trees may resolve links and take the map's
    // lock, and are reached only when the tests before them have failed.
    if (isMediaLibrary(c) || isInVolumeTrash(c) || isGlobalPreferences(form) || isAppleGroupContainer(c) ||
        isAppleOwnedInSystemLibrary(c) || isAppleReceipt(c) || isWalletStorageOnPath(c) ||
        isInHomeTrees(fileSystem, form, c, keys) || isInSystemList(c)) {
      return true;
    }
  }
  return false;
}

bool holdsProtected(const FileSystemPointer& fileSystem, std::string_view path, std::string_view home) {
  const HomeKeys keys = homeKeysOf(fileSystem, home);
  return holdsProtected(fileSystem, formsOf(fileSystem, path), keys);
}

bool holdsProtected(const FileSystemPointer& fileSystem, const Forms& forms, const HomeKeys& keys) {
  for (const auto& [form, c] : forms.forms) {
    if (isAboveSystemList(c)) return true;
    for (const std::string& owner : homesOf(c, keys)) {
      // Asks for the exact folder among the recorded ancestors, without reading the disk for its
      // contents: "/users/ann/library" is a yes whether or not anything protected exists there.
      if (treesOfHome(fileSystem, owner, keys)->ancestors.contains(c)) return true;
    }
  }
  return false;
}

bool isContainerDocuments(const FileSystemPointer& fileSystem, std::string_view path) {
  return isContainerDocuments(formsOf(fileSystem, path));
}

bool isContainerDocuments(const Forms& forms) {
  for (const auto& [form, c] : forms.forms) {
    // The container's name at i + 2 may be anything:
    // "/users/ann/library/containers/x/data/documents/a.txt" matches at i = 2. Adding 4 to i, and
    // not subtracting it from the size, keeps short paths from wrapping around.
    for (std::size_t i = 0; i + 4 < c.size(); ++i) {
      if (c[i] == "library" && c[i + 1] == "containers" && c[i + 3] == "data" && c[i + 4] == "documents") return true;
    }
  }
  return false;
}

bool isDotFile(const FileSystemPointer& fileSystem, std::string_view path, std::string_view home) {
  const std::set<std::string> forms = pathForms(fileSystem, path);
  // Only the caller's own home counts here, in each of its spellings; unlike isProtected, this
  // adds no other home under /Users.
  for (const std::string& key : homeKeysOf(fileSystem, home).keys) {
    const Components homeParts = components(key);
    for (const std::string& form : forms) {
      const Components c = components(form);
      // The home itself is skipped, and so is everything outside it, so the rest taken below has
      // at least one component.
      if (c.size() <= homeParts.size() || !beginsWith(c, homeParts)) continue;
      const Components rest(c.begin() + static_cast<std::ptrdiff_t>(homeParts.size()), c.end());
      // Equality, not a prefix test: "~/.config" is a match, "~/.config/tool" is not.
      if (std::any_of(dotFiles().begin(), dotFiles().end(),
                      [&](std::string_view entry) { return loweredComponents(entry) == rest; })) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vantle::ProtectedData
