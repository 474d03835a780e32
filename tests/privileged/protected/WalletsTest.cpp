/*
 * Checks how wallets are recognised in browser profiles: by the identifiers of listed extensions,
 * by the names of their storage, by a marker in the Preferences file, and by a look at folders
 * near a profile. The first tests compare digests and judge names and paths as text. The others
 * build a small Application Support tree and run the looks over it, with faults and crowded
 * folders put in to see that an unfinished look is not taken for an empty one. The last two bind a
 * WholeLook, which keeps answers between questions.
 */
#include "privileged/protected/Wallets.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tests/privileged/protected/AtPlace.h"
#include "tests/privileged/protected/CrowdedFileSystem.h"
#include "tests/privileged/protected/FindingPrinter.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using ProtectedData::Finding;
using ProtectedData::WholeLook;
using Call = testing::FaultyFileSystem::Call;
using testing::CrowdedFileSystem;

// Listed wallets (MetaMask) and an identifier nobody lists.
constexpr std::string_view listedChromium = "nkbihfbeogaeaoehlefnkodbefgpgknn";
// Firefox knows an add-on by an identifier of this form, and its package file carries that name
// with .xpi added.
constexpr std::string_view listedFirefox = "webextension@metamask.io";
// Has the form of a Chromium identifier, so cases with it fail on the list lookup and not on
// length or letters.
constexpr std::string_view unlisted = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// The path texts below are joined from strings, while the identifiers are kept as string_views.
std::string str(std::string_view text) { return std::string(text); }

// The rows of the wallet list: kind, identifier, wallet name, confidence, source.
std::vector<std::vector<std::string>> walletList() {
  // The path comes from the build as a macro. A file that cannot be opened gives no rows and no
  // error here, so the caller has to check for an empty result.
  std::ifstream file(VANTLE_WALLET_LIST);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    // An empty cell at the end of a line yields no field, so a row whose last column is blank
    // comes out with four fields and is caught by the size check in the test.
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// Ties the digests in the program to the readable list, so a wallet added to one without the other
// fails.
TEST(WalletDigestsTest, TheSetsHoldExactlyTheVerifiedIdentifiersOfTheList) {
  const auto rows = walletList();
  // Must stop the test and not just note the failure, because rows[0] is read next.
  ASSERT_FALSE(rows.empty()) << VANTLE_WALLET_LIST;
  // The columns are read by position below, so a changed header would mean that fields are taken
  // for something else.
  ASSERT_EQ(rows[0], (std::vector<std::string>{"kind", "identifier", "wallet name", "confidence", "source"}));
  std::map<std::string, std::set<std::string>> verified;
  std::set<std::string> doubtful;
  // Starts at 1 to pass over the header row.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u) << i;
    const auto digest = ProtectedData::identifierDigest(rows[i][1]);
    // Sorts the digest next by confidence, and for verified rows by kind. Any confidence other
    // than "verified" counts as doubtful, so a misspelt one lowers the counts below instead of
    // passing unseen.
    ASSERT_TRUE(digest);
    (rows[i][3] == "verified" ? verified[rows[i][0]] : doubtful).insert(*digest);
  }
  // These are sizes of sets of digests. Two rows whose identifiers differ just in letter case
  // would count once and make the number fall short.
  EXPECT_EQ(verified["chromium"].size(), 126u);
  EXPECT_EQ(verified["firefox"].size(), 24u);
  // Set equality works both ways: a verified identifier missing from the program fails, and so
  // does a digest in the program that the list does not explain.
  EXPECT_EQ(std::set<std::string>(ProtectedData::chromiumWalletDigests().begin(),
                                  ProtectedData::chromiumWalletDigests().end()),
            verified["chromium"]);
  EXPECT_EQ(std::set<std::string>(ProtectedData::firefoxWalletDigests().begin(),
                                  ProtectedData::firefoxWalletDigests().end()),
            verified["firefox"]);
  // Catches an identifier that stands in the list twice, once verified for Chromium and once
  // doubtful, which the comparisons above would accept.
  for (const std::string& digest : doubtful) EXPECT_FALSE(ProtectedData::chromiumWalletDigests().contains(digest));
}

// Both letter cases of one identifier must give one digest, as the sets are searched by digest and
// could not match otherwise.
TEST(WalletDigestsTest, ADigestIsSha256OfTheLowerCasedIdentifierInLowerCaseHex) {
  EXPECT_EQ(ProtectedData::identifierDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ProtectedData::identifierDigest("ABC"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ProtectedData::identifierDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A name counts as wallet storage just in the folder where a browser keeps such names, so the
// parent is part of the question. It is given here in lower case.
TEST(WalletsTest, WalletStorageByNameInItsFolder) {
  const std::string id = str(listedChromium);
  struct Case {
    const char* label;
    std::string name;
    const char* parent;
    bool storage;
  };
  // In settings the whole name must be a listed identifier, so 31 or 33 characters fail. In
  // indexeddb the identifier needs "chrome-extension_" in front and "_0" behind, then either the
  // end of the name or ".indexeddb." with more after it: "_0.indexeddb" alone fails, and "_1" is
  // another partition. In extensions the listed name must end in .xpi.
  const Case cases[] = {
      {"settings of a listed extension", id, "local extension settings", true},
      {"settings of an unlisted extension", str(unlisted), "local extension settings", false},
      {"31 characters", id.substr(0, 31), "local extension settings", false},
      {"33 characters", id + "a", "local extension settings", false},
      {"a listed identifier in another folder", id, "local storage", false},
      {"database of a listed extension", "chrome-extension_" + id + "_0.indexeddb.leveldb", "indexeddb", true},
      {"its blob folder", "chrome-extension_" + id + "_0.indexeddb.blob", "indexeddb", true},
      {"the bare origin", "chrome-extension_" + id + "_0", "indexeddb", true},
      {"another partition", "chrome-extension_" + id + "_1.indexeddb.leveldb", "indexeddb", false},
      {"no partition", "chrome-extension_" + id, "indexeddb", false},
      {"a partition without a dot after", "chrome-extension_" + id + "_0.indexeddb", "indexeddb", false},
      {"an unlisted extension's database", "chrome-extension_" + str(unlisted) + "_0.indexeddb.leveldb",
       "indexeddb", false},
      {"a web origin", "https_example.com_0.indexeddb.leveldb", "indexeddb", false},
      {"a listed add-on package", str(listedFirefox) + ".xpi", "extensions", true},
      {"a listed add-on with braces", "{7c42eea1-b3e4-4be4-a56f-82a5852b12dc}.xpi", "extensions", true},
      {"the add-on's name without .xpi", str(listedFirefox), "extensions", false},
      {"a Chromium identifier as an add-on", id + ".xpi", "extensions", false},
      {"an add-on among settings", str(listedFirefox) + ".xpi", "local extension settings", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::isWalletStorage(c.name, c.parent), c.storage) << c.label;
}

// Works on the text of a path with no file system at hand, so the profile is found even for
// entries that do not exist.
TEST(WalletsTest, TheProfileAPathLiesIn) {
  const std::string chrome = "/Users/ann/Library/Application Support/Google/Chrome";
  struct Case {
    const char* label;
    std::string path;
    std::optional<std::string> profile;
  };
  // The folder in front of the last storage component is the profile, so /a/Storage/b/Local
  // Storage gives /a/Storage/b. A storage component goes before a Preferences file:
  // /a/storage/b/Preferences gives /a and not /a/storage/b. If nothing but the root would be left
  // there is no profile, as with /Storage/x, and Preferences counts just as the last component.
  const Case cases[] = {
      {"local storage", chrome + "/Default/Local Storage/leveldb/000003.log", chrome + "/Default"},
      {"storage, any case", "/Users/ann/Firefox/Profiles/x.default/STORAGE/default", "/Users/ann/Firefox/Profiles/x.default"},
      {"the last storage component", "/a/Storage/b/Local Storage", "/a/Storage/b"},
      {"storage before a preferences file", "/a/storage/b/Preferences", "/a"},
      {"a preferences file", chrome + "/Default/Preferences", chrome + "/Default"},
      {"components kept as written", "/Users/Ann/Profile 1//preferences", "/Users/Ann/Profile 1"},
      {"storage as the first component", "/Storage/x", std::nullopt},
      {"a preferences file at the root", "/Preferences", std::nullopt},
      {"preferences not last", chrome + "/Default/Preferences/x", std::nullopt},
      {"nothing of a profile", "/Users/ann/Documents", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectedData::profileFolder(c.path), c.profile) << c.label;
}

// Builds one Chrome folder with three children that differ in what a look should say: Default
// holds a listed wallet's storage, Profile 1 is a profile without a wallet, and Crashpad is no
// profile. Tests add to Profile 1 or to new folders, so that what they find cannot come from
// Default.
class WalletLookTest : public ::testing::Test {
 protected:
  WalletLookTest() {
    folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Default/Local Extension Settings/" +
                      str(listedChromium));
    // The file is empty, so whatever the looks find rests on the names of folders and not on
    // stored data.
    folder.writeFile("Users/ann/Library/Application Support/Google/Chrome/Default/Local Extension Settings/" +
                         str(listedChromium) + "/000003.log",
                     "");
    folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Default/Local Storage/leveldb");
    folder.writeFile("Users/ann/Library/Application Support/Google/Chrome/Default/Preferences", "{}");
    // Left empty: the folder that would hold an extension's database exists, but no extension has
    // one in it.
    folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Profile 1/IndexedDB");
    folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Crashpad");
  }

  // Without an argument it gives the Application Support folder itself, with no slash at the end.
  std::string support(const std::string& relative = {}) const {
    return folder / ("Users/ann/Library/Application Support" + (relative.empty() ? "" : "/" + relative));
  }
  // By its path, and at its open place, which must agree. Under a whole look the second
  // asking would change what the test counts, so it is left to the uncached ones.
  Finding look(const std::string& path) const {
    const Finding byPath = ProtectedData::lookForWallets(fs, path);
    if (ProtectedData::WholeLook::current()) return byPath;
    const auto atPlace = testing::atPlace(fs, path, [](const ProtectedData::LookPlace& place, const std::string& text) {
      return ProtectedData::lookForWallets(place, text);
    });
    // Where atPlace gives no answer, byPath stands in for it and the comparison holds by itself,
    // so just real answers from the open place are compared.
    EXPECT_EQ(atPlace.value_or(byPath), byPath) << path << ", at its open place";
    return byPath;
  }

  const std::shared_ptr<testing::FaultyFileSystem> fs = std::make_shared<testing::FaultyFileSystem>();
  testing::TemporaryFolder folder;
};

// From above, a look reaches a profile two levels down. From below, the path itself tells the
// profile it lies in, and that profile is then examined.
TEST_F(WalletLookTest, AProfileWithAWalletIsFoundFromAboveAndBelow) {
  struct Case {
    const char* label;
    std::string path;
    Finding finding;
  };
  // Default is found from Google/Chrome, one level up, and from Google, two levels up, but not
  // from Application Support, three levels up. A missing folder answers nothing and not notKnown,
  // since there is nothing in it to miss. Crashpad beside Default is not blamed for its sibling's
  // wallet.
  const Case cases[] = {
      {"the profile", support("Google/Chrome/Default"), Finding::found},
      {"its parent", support("Google/Chrome"), Finding::found},
      {"its grandparent", support("Google"), Finding::found},
      {"three levels above", support(), Finding::nothing},
      {"a folder inside the profile", support("Google/Chrome/Default/Local Storage/leveldb"), Finding::found},
      {"the storage folder itself", support("Google/Chrome/Default/Local Extension Settings"), Finding::found},
      {"another profile", support("Google/Chrome/Profile 1"), Finding::nothing},
      {"a sibling without a profile", support("Google/Chrome/Crashpad"), Finding::nothing},
      {"a missing folder", support("Google/Chrome/Gone"), Finding::nothing},
      {"its preferences file", support("Google/Chrome/Default/Preferences"), Finding::found},
      // The path rules keep what lies inside an extension's storage.
      {"a file in the extension's storage",
       support("Google/Chrome/Default/Local Extension Settings/" + str(listedChromium) + "/000003.log"),
       Finding::nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(look(c.path), c.finding) << c.label;
}

// Starts from a profile without a wallet and adds one thing at a time, so each change of the
// answer has a single cause.
TEST_F(WalletLookTest, ExtensionsAreKnownByTheirStorageInEachFolder) {
  const std::string profile = support("Google/Chrome/Profile 1");
  EXPECT_EQ(look(profile), Finding::nothing);
  folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Profile 1/Local Extension Settings/" +
                    str(unlisted));
  folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Profile 1/IndexedDB/chrome-extension_" +
                    str(listedChromium) + "_1.indexeddb.leveldb");
  // An unlisted extension's settings and a listed extension's database in partition 1 are both
  // present now, and neither may count.
  EXPECT_EQ(look(profile), Finding::nothing);

  folder.makeFolder("Users/ann/Library/Application Support/Google/Chrome/Profile 1/IndexedDB/chrome-extension_" +
                    str(listedChromium) + "_0.indexeddb.leveldb");
  // Just the partition number differs from the folder added before, and that is enough.
  EXPECT_EQ(look(profile), Finding::found);

  // Upper case is the same identifier.
  std::string upper(listedChromium);
  // The shift from 'a' to 'A' is correct because the identifier consists of lower-case letters; a
  // digit in it would be turned into some other character.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  // Put under a browser folder of its own, so the upper-case name is the sole thing there that
  // could be found.
  folder.makeFolder("Users/ann/Library/Application Support/Chrome Beta/Default/Local Extension Settings/" + upper);
  EXPECT_EQ(look(support("Chrome Beta")), Finding::found);
}

TEST_F(WalletLookTest, FirefoxAddOnsAreKnownByTheirPackages) {
  const std::string profiles = "Users/ann/Library/Application Support/Firefox/Profiles";
  // A folder with the add-on's bare name is no package, as the .xpi ending is missing.
  folder.makeFolder(profiles + "/a.default/extensions/" + str(listedFirefox));
  EXPECT_EQ(look(support("Firefox/Profiles/a.default")), Finding::nothing);
  folder.makeFolder(profiles + "/b.default/extensions");
  folder.writeFile(profiles + "/b.default/extensions/" + str(listedFirefox) + ".xpi", "PK");
  EXPECT_EQ(look(support("Firefox/Profiles/b.default")), Finding::found);
  EXPECT_EQ(look(support("Firefox/Profiles")), Finding::found);
  // storage/default is not created. The profile is told from the path's text, and its extensions
  // folder is then read.
  EXPECT_EQ(look(support("Firefox/Profiles/b.default/storage/default")), Finding::found);
}

// The marker is searched for in the text of the Preferences file, and the profile has no wallet
// extension that could answer in its place.
TEST_F(WalletLookTest, TheMnemonicMarkerInPreferencesIsAWallet) {
  const std::string preferences = "Users/ann/Library/Application Support/Google/Chrome/Profile 1/Preferences";
  const std::string profile = support("Google/Chrome/Profile 1");
  EXPECT_EQ(look(profile), Finding::nothing);
  // Near misses: a longer key that begins like the marker, and the marker with a space before the
  // closing quote. The name has to stand complete between its quotes.
  folder.writeFile(preferences, R"({"extensions":{"encrypted_mnemonic_seen":1, "encrypted_mnemonic ":2}})");
  EXPECT_EQ(look(profile), Finding::nothing);
  folder.writeFile(preferences, R"({"wallet":{"encrypted_mnemonic":"c2VjcmV0"}})");
  EXPECT_EQ(look(profile), Finding::found);
  // The marker is also found from two levels above, like wallet storage.
  EXPECT_EQ(look(support("Google")), Finding::found);
}

// Where the file cannot be searched the answer leans towards a wallet, since a plain no would
// claim something that was not looked at. A file that is gone is the exception.
TEST_F(WalletLookTest, PreferencesThatCannotBeSearchedCountAsHoldingAMnemonic) {
  const std::string file = folder.writeFile("Users/ann/Library/Application Support/Google/Chrome/Profile 1/Preferences",
                                            "{}");
  struct Case {
    const char* label;
    Call call;
    int error;
    bool holds;
  };
  // The last two cases fail in the same call and differ in the error alone: EIO leaves open what
  // the file holds, while ENOENT says there is no file.
  const Case cases[] = {
      {"an unreadable file", Call::readWhole, EACCES, true},
      {"a status that fails", Call::statusAt, EIO, true},
      {"a file that vanished", Call::statusAt, ENOENT, false},
  };
  for (const Case& c : cases) {
    // The third argument limits the fault to entries of that name, so the rest of the profile can
    // still be read and the answer comes from the Preferences file.
    fs->fail(c.call, c.error, "Preferences");
    EXPECT_EQ(ProtectedData::fileHoldsMnemonic(fs, file), c.holds) << c.label;
    EXPECT_EQ(ProtectedData::profileHoldsWallet(fs, support("Google/Chrome/Profile 1")), c.holds) << c.label;
    // Faults would otherwise pile up, and the next case would no longer test its own.
    fs->healAll();
  }

  // Past 64 MiB the file is not read at all.
  ASSERT_EQ(::truncate(file.c_str(), ProtectedData::preferencesSizeLimit + 1), 0);
  // Counting starts afresh here, so the zero below covers both the direct question and the look at
  // the whole profile.
  fs->resetCounts();
  EXPECT_TRUE(ProtectedData::fileHoldsMnemonic(fs, file));
  EXPECT_EQ(look(support("Google/Chrome/Profile 1")), Finding::found);
  // The size in the file's status is enough to decide, so a huge file costs no memory. It counts
  // as holding a mnemonic because it was not searched.
  EXPECT_EQ(fs->calls(Call::readWhole), 0);
  // At 64 MiB it is read, and holds nothing.
  ASSERT_EQ(::truncate(file.c_str(), ProtectedData::preferencesSizeLimit), 0);
  // The limit itself is still allowed. Growing a file with truncate fills it with zero bytes, so
  // its text is "{}" and zeros, without the marker.
  EXPECT_FALSE(ProtectedData::fileHoldsMnemonic(fs, file));
}

// The entry itself must be a regular file; what a link leads to does not count.
TEST_F(WalletLookTest, OnlyARegularFileHoldsAMnemonic) {
  const std::string marker = R"({"encrypted_mnemonic":"x"})";
  const std::string file = folder.writeFile("marked", marker);
  folder.makeLink("link", file);
  folder.makeFolder("folder");
  EXPECT_TRUE(ProtectedData::fileHoldsMnemonic(fs, file));
  // The target holds the marker, as the line above proves, so false here means that the link was
  // not followed.
  EXPECT_FALSE(ProtectedData::fileHoldsMnemonic(fs, folder / "link"));
  EXPECT_FALSE(ProtectedData::fileHoldsMnemonic(fs, folder / "folder"));
  EXPECT_FALSE(ProtectedData::fileHoldsMnemonic(fs, folder / "missing"));
  // The path goes through a regular file, so its status fails because marked is not a folder. That
  // counts as no file, unlike the input error in the test before.
  EXPECT_FALSE(ProtectedData::fileHoldsMnemonic(fs, folder / "marked/below"));
}

// A storage folder that is there but unreadable counts as one with a wallet, both for the profile
// and for looks from above.
TEST_F(WalletLookTest, AStorageFolderThatCannotBeReadMayHoldAWallet) {
  const std::string profile = support("Google/Chrome/Profile 1");
  fs->fail(Call::listFolder, EACCES, "IndexedDB");
  EXPECT_TRUE(ProtectedData::profileHoldsWallet(fs, profile));
  EXPECT_EQ(look(profile), Finding::found);
  // From two levels up the answer is found and not notKnown: once a profile is reached, doubt
  // about its storage is settled in favour of a wallet.
  EXPECT_EQ(look(support("Google")), Finding::found);
  // Where the folder does not exist, there is nothing to read.
  fs->healAll();
  // Profile 1 has no extensions folder, so the fault set for that name must not turn into doubt
  // about the profile.
  fs->fail(Call::listFolder, EACCES, "extensions");
  EXPECT_EQ(look(profile), Finding::nothing);

  // A folder with more entries than are read is treated like an unreadable one, as a wallet may be
  // among the entries left out.
  const auto crowded = std::make_shared<CrowdedFileSystem>("IndexedDB");
  EXPECT_TRUE(ProtectedData::profileHoldsWallet(crowded, profile));
}

// A profile's names are learnt from one short listing where it tells them all; where it
// cannot (it fails, the folder is fuller, a name is not ASCII), each name is looked up.
TEST_F(WalletLookTest, AProfileWhoseListingCannotTellIsAskedNameByName) {
  const std::string profile = "Users/ann/Library/Application Support/Google/Chrome/Profile 1";
  folder.makeFolder(profile + "/IndexedDB/chrome-extension_" + str(listedChromium) + "_0.indexeddb.leveldb");
  struct Case {
    const char* label;
    std::shared_ptr<testing::FaultyFileSystem> fileSystem;
    std::function<void()> arrange;
  };
  // Has a file system of its own, so that its fault does not reach the cases that use fs.
  const auto failing = std::make_shared<testing::FaultyFileSystem>();
  failing->fail(Call::listFolder, EACCES, ".");
  // The order matters. The last case adds a file whose name is not ASCII, and it stays in the
  // profile, so the cases before it must run first; arrange is called in the loop for that reason.
  // Each case has to find the same wallet, however the names were learnt.
  const Case cases[] = {
      {"a listing that tells", fs, [] {}},
      {"a listing that fails", failing, [] {}},
      {"a crowded folder", std::make_shared<CrowdedFileSystem>(".", 300), [] {}},
      {"a name not in ASCII", fs, [&] { folder.writeFile(profile + "/\u00c9tat", ""); }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_TRUE(ProtectedData::profileHoldsWallet(c.fileSystem, folder / profile)) << c.label;
    EXPECT_EQ(ProtectedData::lookForWallets(c.fileSystem, support("Google/Chrome")), Finding::found) << c.label;
  }
}

// A profile is looked into through a link to it, as a path through the link would be; a
// folder's own entries are listed without following links.
TEST_F(WalletLookTest, ALinkToAProfileIsFollowedButNotALinkAboveOne) {
  // Each link gets a folder to itself, so the answer for that folder can come from this one link.
  folder.makeFolder("Users/ann/Shortcuts");
  folder.makeLink("Users/ann/Shortcuts/Profile", support("Google/Chrome/Default"));
  EXPECT_EQ(look(folder / "Users/ann/Shortcuts"), Finding::found);
  folder.makeFolder("Users/ann/Browsers");
  folder.makeLink("Users/ann/Browsers/Chrome", support("Google/Chrome"));
  // The link leads to a folder that holds profiles and is not one itself. A look does not go down
  // through it, although Default with its wallet lies right below.
  EXPECT_EQ(look(folder / "Users/ann/Browsers"), Finding::nothing);
}

// Tells apart three ways of finding no wallet: the look finished (nothing), a folder could not be
// read (notKnown), or there were too many entries (tooMany).
TEST_F(WalletLookTest, LooksThatCannotFinishAreNotNothing) {
  folder.makeFolder("Users/ann/Library/Application Support/Tools/Locked/x");
  folder.makeFolder("Users/ann/Library/Application Support/Tools/Crowded");
  const std::string tools = support("Tools");
  // Shows that these folders are plain while they can be read, so the answers below come from the
  // faults.
  EXPECT_EQ(look(tools), Finding::nothing);
  fs->fail(Call::listFolder, EACCES, "Locked");
  // One unreadable folder below is enough to spoil the answer for the folder above it.
  EXPECT_EQ(look(tools), Finding::notKnown);
  fs->fail(Call::listFolder, EACCES, "Tools");
  EXPECT_EQ(look(tools), Finding::notKnown);

  const auto crowded = std::make_shared<CrowdedFileSystem>("Crowded");
  crowded->fail(Call::listFolder, EACCES, "Locked");
  // Both troubles are present at once, a crowded folder and a locked one, and tooMany is the
  // answer that wins.
  EXPECT_EQ(ProtectedData::lookForWallets(crowded, tools), Finding::tooMany);
  EXPECT_EQ(ProtectedData::lookForWallets(std::make_shared<CrowdedFileSystem>("Tools"), tools), Finding::tooMany);
}

// While a WholeLook is bound, answers are kept and a stop can cut a look short. The steps build on
// each other, since each one depends on what has been kept so far.
TEST_F(WalletLookTest, AWholeLookAsksOncePerFolderAndStopsWithIt) {
  std::atomic<bool> stop{false};
  // The function given first is asked whether to stop. It refers to the variable above, which
  // therefore has to be declared earlier, so that it outlives the look.
  const auto whole = WholeLook::make([&] { return stop.load(); }, [](std::int64_t) {});
  const WholeLook::Binding binding(whole);
  folder.makeLink("Alias", support("Google"));
  EXPECT_EQ(look(support("Google/Chrome")), Finding::found);
  fs->resetCounts();
  EXPECT_EQ(look(folder / "Alias/Chrome"), Finding::found);
  // The path through the link differs in text but leads to the same folder, so the kept answer
  // serves and no folder is listed.
  EXPECT_EQ(fs->calls(Call::listFolder), 0);

  stop = true;
  // A look cut short says tooMany and not nothing, as there may be a wallet in what was not read.
  EXPECT_EQ(look(support("Google/Chrome/Crashpad")), Finding::tooMany);
  EXPECT_EQ(whole->stops, 1);
  // A profile is told by listing its storage folders, which no stop cuts short.
  EXPECT_EQ(look(support("Google/Chrome/Default")), Finding::found);
  EXPECT_EQ(whole->stops, 1);
  // The answer the stop cut short was not kept: asked again, the folder is read again.
  stop = false;
  fs->resetCounts();
  EXPECT_EQ(look(support("Google/Chrome/Crashpad")), Finding::nothing);
  // Had the tooMany from the stopped look been kept, it would have come back here without any
  // listing.
  EXPECT_GT(fs->calls(Call::listFolder), 0);
}

// A profile's answer is kept for the folder that was read, never for its name: a folder
// with a wallet put where a plain one was read is read again.
TEST_F(WalletLookTest, AProfileSwappedInUnderAKeptAnswerIsReadAgain) {
  // This look is not stopped at any time, so a changed answer can come from the swapped folder
  // alone.
  const auto whole = WholeLook::make([] { return false; }, [](std::int64_t) {});
  const WholeLook::Binding binding(whole);
  folder.makeFolder("Users/ann/Shortcuts/Profile/Cache");
  const std::string profile = folder / "Users/ann/Shortcuts/Profile";
  // This puts the answer for the plain folder among the kept ones; without it the check after the
  // swap would prove nothing.
  EXPECT_EQ(look(profile), Finding::nothing);
  std::filesystem::rename(profile, folder / "Users/ann/Plain");
  // The path is the same as before, but another folder now stands there. An answer kept by path
  // would still say nothing and miss the wallet.
  std::filesystem::rename(support("Google/Chrome/Default"), profile);
  EXPECT_EQ(look(profile), Finding::found);
  EXPECT_EQ(ProtectedData::profileHoldsWallet(fs, profile), true);
}

}  // namespace
}  // namespace vantle
