/*
 * Checks the policy that decides which paths the privileged helper may move away or put back. The
 * tests over a tree build a small Mac-like layout, make a policy for it and compare the rejection,
 * or its absence, with what is expected. A path goes through a text stage that resolves it against
 * the allowed folders, then through a walk that opens it, and the item itself is judged; wrapped
 * file systems disturb the moments between. A policy keeps the roots and home it resolved, so a
 * changed tree needs a new one. The closing tests pin sentences and standard lists.
 */
#include "privileged/policy/PrivilegedPathPolicy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/posix/ForwardingFileSystem.h"
#include "platform/posix/ActingFileSystem.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/StandardListsUnder.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Rejection = PrivilegedPathPolicy::Rejection;
using platform::FileStatus;
using Call = testing::FaultyFileSystem::Call;

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

// The program goes in unescaped, so a path with a quote or backslash would break the JSON.
std::string manifest(const std::string& program) {
  return R"({"name": "com.example.host", "path": ")" + program + R"(", "type": "stdio"})";
}

// Turns a result into its error, or nullopt for success, so that accepted and refused rows are
// compared with one EXPECT_EQ and the opened item never has to be compared.
template <typename T>
std::optional<Rejection> rejectionOf(const std::expected<T, Rejection>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Reads the entry itself and not what a link leads to. The path must exist, as value() throws on
// an error.
FileStatus statusOf(const std::string& path) {
  return platform::linuxFileSystem()->statusAt(platform::workingFolder(), path, platform::Follow::no).value();
}

// A folder laid out like a Mac: /Applications, /Library with its served folders, a home
// with its Library, /usr/local/bin and a manifest folder. The policy is built from the
// standard lists moved into this folder.
// The tree lies where only root may write, as the folders it stands for do on a Mac.
class PolicyTree : public ::testing::Test {
 protected:
  // Declared first: root is a reference into it, and home and hosts are built from root, in member
  // order.
  std::unique_ptr<testing::TemporaryFolder> closed = testing::closedTemporaryFolder();
  testing::TemporaryFolder& root = *closed;
  std::string home = root / "Users/ann";
  std::string hosts = root / "Library/Google/Chrome/NativeMessagingHosts";

  // Lays out folders for the separate rules. Mail/Plug-ins/Bundles makes the Mail folder above it
  // untouchable, the home's Audio does the same for searched plug-in folders, and the sub folders
  // under bin and the manifest folder show that only direct children count there.
  void SetUp() override {
    for (const char* folder :
         {"Applications/Foo.app/Contents/MacOS", "Applications/Foo.app/Contents/Helpers", "Applications/Foo",
          "Applications/Foo.app/Contents/Bar.app", "Applications/Utilities/Tool.app", "Library/Caches/com.example.app",
          "Library/Application Support/Mail/Plug-ins/Bundles", "Library/Audio/Plug-Ins/Components",
          "Library/Google/Chrome/NativeMessagingHosts/sub", "Users/ann/Library/Application Support/Foo",
          "Users/ann/Library/Audio", "Users/ann/.Trash", "usr/local/bin/sub"}) {
      root.makeFolder(folder);
    }
    root.writeFile("Applications/Foo.app/Contents/Helpers/vantle", "tool", 0755);
    root.writeFile("usr/local/bin/tool", "x", 0755);
    root.writeFile("usr/local/bin/sub/tool", "x", 0755);
    root.writeFile("elsewhere", "x");
    // Three links for three situations: one that leads nowhere may go, one that leads to a file
    // may not, and one to the own tool may go although it leads somewhere.
    root.makeLink("usr/local/bin/dangling", root / "nowhere");
    root.makeLink("usr/local/bin/somewhere", root / "elsewhere");
    root.makeLink("usr/local/bin/own", root / "Applications/Foo.app/Contents/Helpers/vantle");
    root.writeFile("present-host", "#!/bin/sh\n", 0755);
    // gone.json names a program that is not in the tree, present.json one that is. The third would
    // be removable by its text, but lies one folder too deep.
    root.writeFile("Library/Google/Chrome/NativeMessagingHosts/gone.json", manifest(root / "gone-host"));
    root.writeFile("Library/Google/Chrome/NativeMessagingHosts/present.json", manifest(root / "present-host"));
    root.writeFile("Library/Google/Chrome/NativeMessagingHosts/sub/x.json", manifest(root / "gone-host"));
  }

  // The standard lists with every absolute folder moved under the tree's root.
  PrivilegedPathPolicy::Lists lists() const {
    return testing::standardListsUnder(root.path());
  }

  // For the account that owns the home: root, who made the tree.
  PrivilegedPathPolicy policy(std::shared_ptr<platform::FileSystem> fileSystem = fs()) const {
    // The braces hold the account's id, its home and the caller's own view of the file system,
    // left out here. The own tool is the one inside Foo.app, so a link to it is recognised.
    return PrivilegedPathPolicy(std::move(fileSystem), {0, home, nullptr}, lists(),
                                root / "Applications/Foo.app/Contents/Helpers/vantle", root.path(), 0);
  }

  // A path of the table: "~/…" in the home, "/…" as it stands, anything else in the tree.
  std::string path(const std::string& relative) const {
    // substr(1) keeps the slash: ~/Library/Audio becomes the home followed by /Library/Audio.
    if (relative.starts_with("~/")) return home + relative.substr(1);
    // Not moved into the tree, so the rows that use this form must be refused by their text alone,
    // whatever the machine holds.
    if (relative.starts_with("/")) return relative;
    if (relative.starts_with("!")) return relative.substr(1);  // as it stands, relative
    return root / relative;
  }
};

TEST_F(PolicyTree, MovingIsJudgedStepByStepAndTheFirstFailingStepNamesTheSentence) {
  // Neighbouring rows often differ in one thing. Library/Caches/missing has a folder but no item,
  // while no-folder/x already fails at the folder; the keychain is named irreplaceable although
  // the home has no Keychains folder. A byte that is not UTF-8 gets the same answer as a control
  // character, and the bare root is refused as a relative component.
  const struct {
    const char* path;
    std::optional<Rejection> rejection;
  } cases[] = {
      {"Applications/Foo.app", std::nullopt},
      {"Applications/Utilities/Tool.app", std::nullopt},
      {"Applications/Foo", Rejection::notAnApplication},
      {"Applications/Foo.app/Contents/Bar.app", Rejection::partOfAnotherApp},
      {"Applications", Rejection::outsideAllowedLocations},
      {"Library/Caches", Rejection::outsideAllowedLocations},
      {"Library/Caches/com.example.app", std::nullopt},
      {"Library/Caches/missing", Rejection::missing},
      {"Library/Caches/no-folder/x", Rejection::unresolvableParent},
      {"Library/Application Support/Mail", Rejection::irreplaceable},  // above a served folder
      {"elsewhere", Rejection::outsideAllowedLocations},
      {"~/Library/Application Support", Rejection::irreplaceable},  // a searched folder
      {"~/Library/Application Support/Foo", std::nullopt},
      {"~/Library/Audio", Rejection::irreplaceable},  // above a searched folder
      {"~/Library/Keychains/login.keychain-db", Rejection::irreplaceable},  // before its folder is looked for
      {"usr/local/bin/tool", Rejection::notALink},
      {"usr/local/bin/dangling", std::nullopt},
      {"usr/local/bin/somewhere", Rejection::leadsSomewhere},
      {"usr/local/bin/own", std::nullopt},
      {"usr/local/bin/sub/tool", Rejection::outsideAllowedLocations},
      {"Library/Google/Chrome/NativeMessagingHosts", Rejection::outsideAllowedLocations},
      {"Library/Google/Chrome/NativeMessagingHosts/sub/x.json", Rejection::outsideAllowedLocations},
      {"Library/Google/Chrome/NativeMessagingHosts/gone.json", std::nullopt},
      {"Library/Google/Chrome/NativeMessagingHosts/present.json", Rejection::startsAProgram},
      {"/", Rejection::relativeComponent},
      {"!relative/path", Rejection::notAbsolute},
      {"/Library/a\nb", Rejection::controlCharacter},
      {"/Library/a\xff", Rejection::controlCharacter},
      {"/Library/../Applications", Rejection::relativeComponent},
  };
  const PrivilegedPathPolicy judge = policy();
  for (const auto& row : cases) {
    const std::string full = path(row.path);
    const auto opened = judge.openForMoving(full);
    if (row.rejection) {
      EXPECT_EQ(rejectionOf(opened), row.rejection)
          << row.path << " was " << (opened ? "accepted" : PrivilegedPathPolicy::message(opened.error()));
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << row.path << ": " << PrivilegedPathPolicy::message(opened.error());
    // What is handed on is the item as it was judged.
    EXPECT_EQ((*opened)->path(), full) << row.path;
    // Read a second time here, by path: the opened item must be the same file, not just carry the
    // same name.
    EXPECT_EQ((*opened)->identity(), ItemIdentity::fromStatus(statusOf(full))) << row.path;
    // rejection() gives the answer without handing over an open item; both ways of asking must
    // agree.
    EXPECT_EQ(judge.rejection(full), std::nullopt) << row.path;
  }
}

TEST_F(PolicyTree, ListEntriesThatDoNotExistAreDroppedAndTheOthersKeepTheirOrder) {
  ASSERT_TRUE(closed);
  const PrivilegedPathPolicy judge = policy();
  // The standard list has eight link folders; only this one was made in the tree, so the other
  // seven drop out.
  EXPECT_EQ(judge.links(), std::vector<std::string>{root / "usr/local/bin"});
  EXPECT_EQ(judge.manifests(), std::vector<std::string>{hosts});
  EXPECT_EQ(judge.applicationLocations(), std::vector<std::string>{root / "Applications"});
  EXPECT_EQ(judge.plugIns(), (std::vector<std::string>{root / "Library/Audio/Plug-Ins/Components",
                                                       root / "Library/Application Support/Mail/Plug-ins/Bundles"}));
  // The order is that of the lists the roots come from: served folders, then the home's Library,
  // then link folders, then manifest folders. The 35 served folders shrink to the five that exist.
  EXPECT_EQ(judge.locations(),
            (std::vector<std::string>{root / "Applications", root / "Library/Application Support",
                                      root / "Library/Caches", root / "Library/Audio/Plug-Ins/Components",
                                      root / "Library/Application Support/Mail/Plug-ins/Bundles", home + "/Library",
                                      root / "usr/local/bin", hosts}));
  // Of the six restorable entries three exist in the tree, and the home's Library comes after
  // them. Link, manifest and plug-in folders are not in this list.
  EXPECT_EQ(judge.restorable(), (std::vector<std::string>{root / "Applications", root / "Library/Application Support",
                                                          root / "Library/Caches", home + "/Library"}));
}

TEST_F(PolicyTree, TheAncestorTestCanBeSkippedForAFolderPutBack) {
  const PrivilegedPathPolicy judge = policy();
  // The home's Audio folder lies above searched plug-in folders such as Audio/Plug-Ins/Components,
  // so moving it is refused. With true as the last argument the same text passes, because putting
  // a folder back takes nothing away.
  EXPECT_EQ(rejectionOf(judge.resolve(home + "/Library/Audio", judge.locations(), false)), Rejection::irreplaceable);
  EXPECT_TRUE(judge.resolve(home + "/Library/Audio", judge.locations(), true).has_value());
  const auto resolved = judge.resolve(root / "Applications/Foo.app", judge.locations(), false);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved,
            (PrivilegedPathPolicy::Resolved{root / "Applications", "Foo.app", root / "Applications/Foo.app"}));
}

// An item from the Trash goes back only where nothing is, and into a code folder only when
// it is root's alone, since it could have been changed while it lay in the Trash.
TEST_F(PolicyTree, PutBackIsJudgedByPlaceCodeRiskAndWhatIsThere) {
  // A link to nothing still takes the name: a check that followed links would find the place free.
  root.makeLink("Library/Caches/taken", root / "nowhere");
  const struct {
    const char* label;
    const char* destination;
    std::uint32_t owner;
    // The type bits decide below which kind of item is made, and the low bits are set on it with
    // chmod.
    mode_t mode;  // file type and permissions of the item in the Trash
    std::optional<Rejection> rejection;
  } cases[] = {
      {"a cache of an account", "Library/Caches/back", 501, S_IFDIR | 0755, std::nullopt},
      {"a plug-in of root's alone", "Library/Audio/Plug-Ins/Components/x.component", 0, S_IFDIR | 0755, std::nullopt},
      {"a plug-in of an account", "Library/Audio/Plug-Ins/Components/x.component", 501, S_IFDIR | 0755,
       Rejection::loadsCode},
      {"a plug-in its group may write", "Library/Audio/Plug-Ins/Components/x.component", 0, S_IFDIR | 0775,
       Rejection::loadsCode},
      {"a manifest of root's", "Library/Google/Chrome/NativeMessagingHosts/back.json", 0, S_IFREG | 0644,
       std::nullopt},
      {"a manifest of an account", "Library/Google/Chrome/NativeMessagingHosts/back.json", 501, S_IFREG | 0644,
       Rejection::loadsCode},
      {"a file where only links go", "usr/local/bin/back", 0, S_IFREG | 0755, Rejection::notALink},
      {"a link of root's where links go", "usr/local/bin/back", 0, S_IFLNK | 0777, std::nullopt},
      {"a link of an account where links go", "usr/local/bin/back", 501, S_IFLNK | 0777, Rejection::loadsCode},
      {"outside every folder", "elsewhere-back", 0, S_IFREG | 0644, Rejection::outsideAllowedLocations},
      {"a taken name, a dangling link", "Library/Caches/taken", 501, S_IFREG | 0644, Rejection::alreadyExists},
  };
  const PrivilegedPathPolicy judge = policy();
  for (const auto& row : cases) {
    const std::string trashed = home + "/.Trash/item";
    std::filesystem::remove_all(trashed);
    if (S_ISDIR(row.mode)) {
      std::filesystem::create_directory(trashed);
    } else if (S_ISLNK(row.mode)) {
      std::filesystem::create_symlink(root / "nowhere", trashed);
    } else {
      root.writeFile("Users/ann/.Trash/item", "x");
    }
    // Creating a file or folder is subject to the umask, so 0775 has to be set afterwards. A link
    // is skipped: chmod would follow it to a target that does not exist.
    if (!S_ISLNK(row.mode)) ::chmod(trashed.c_str(), row.mode & 07777);
    ASSERT_EQ(::lchown(trashed.c_str(), row.owner, 20), 0);
    const auto item = OpenItem::openPath(fs(), trashed).value();

    const auto destination = judge.openPutBackDestination(path(row.destination), *item);
    EXPECT_EQ(rejectionOf(destination), row.rejection) << row.label;
    if (destination) {
      // What comes back names a place, not an item: its path is set, but it has no identity, as
      // nothing lies there yet.
      EXPECT_EQ((*destination)->path(), path(row.destination)) << row.label;
      EXPECT_FALSE((*destination)->identity().has_value()) << row.label;
    }
    // Judged from recorded facts alone, the same, but for what is there now.
    const auto recorded = judge.putBackRejection(path(row.destination), *item->owner(), *item->mode());
    // Only the taken row differs between the two: openPutBackDestination answers alreadyExists,
    // while putBackRejection, given just path, owner and mode, answers nullopt.
    EXPECT_EQ(recorded, row.rejection == Rejection::alreadyExists ? std::nullopt : row.rejection) << row.label;
  }
}

TEST_F(PolicyTree, AnItemMacOsMarksImmutableIsProtectedBeforeAnyOtherItemTest) {
  const std::string file = root.writeFile("Library/Caches/com.example.app/locked", "x");
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  // Not every file system keeps inode flags, and setting the immutable one needs a privilege, so
  // the test skips instead of failing.
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no inode flags on this file system";
  flags |= FS_IMMUTABLE_FL;
  if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "cannot set the immutable flag here";
  // Not a fatal check: the flag has to be cleared below even when it fails.
  EXPECT_EQ(policy().openForMoving(root / "Library/Caches/com.example.app/locked"),
            std::unexpected(Rejection::protectedByFlags));
  // An immutable file cannot be deleted, not even by root, so the flag must go before the tree can
  // be removed.
  flags &= ~FS_IMMUTABLE_FL;
  (void)::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
}

// Answers the name of another entry than the one whose status was read, as a swap
// between the two reads would.
class SwappedBetweenReads final : public platform::ForwardingFileSystem {
 public:
  SwappedBetweenReads() : ForwardingFileSystem(platform::linuxFileSystem()) {}
  std::optional<platform::StoredName> storedName(platform::BorrowedFd folder, const std::string& name) override {
    auto stored = ForwardingFileSystem::storedName(folder, name);
    // Moves the inode number by one, so the name seems to belong to another file than the one
    // whose status was read. A failed read is passed on as it is.
    if (stored) ++stored->inode;
    return stored;
  }
};

TEST_F(PolicyTree, AnItemReplacedBetweenItsTwoReadsIsMissing) {
  // The folder exists and is accepted with the plain file system, as the first table shows; the
  // mismatch alone makes it missing.
  EXPECT_EQ(policy(std::make_shared<SwappedBetweenReads>()).openForMoving(root / "Library/Caches/com.example.app"),
            std::unexpected(Rejection::missing));
}

TEST_F(PolicyTree, TooManyOpenFoldersAtTheWalkIsItsOwnRejection) {
  const auto files = std::make_shared<testing::FaultyFileSystem>();
  const PrivilegedPathPolicy judge = policy(files);
  const std::string item = root / "Library/Caches/com.example.app";
  // Run before the fault is armed: it shows that the text itself is fine, so the refusal below
  // comes from the open.
  ASSERT_TRUE(judge.resolve(item, judge.locations(), false).has_value());
  // The text stage opens no folder: the first open is the walk's.
  files->fail(Call::openFolderAt, EMFILE);
  // EMFILE says something about the process, not the path, so it must not come out as
  // unresolvableParent, which would tell the user that the folder is not there.
  EXPECT_EQ(judge.openForMoving(item), std::unexpected(Rejection::tooManyOpenFolders));
}

// The caller's view, which runs a change once armed and asked to resolve one text: the
// moment between that text's two stages.
class ChangedAfterResolving final : public platform::ForwardingFileSystem {
 public:
  // The text is compared exactly with each path asked for, so it has to be the spelling the policy
  // resolves: here the parent folder of the item, not the item.
  explicit ChangedAfterResolving(std::string text)
      : ForwardingFileSystem(platform::linuxFileSystem()), text_(std::move(text)) {}
  void arm(std::function<void()> change) { change_ = std::move(change); }
  platform::PosixResult<std::string> realPath(const std::string& path) override {
    // Resolved first, changed afterwards: the policy gets an answer that was true a moment ago,
    // while the disk already looks different.
    auto resolved = ForwardingFileSystem::realPath(path);
    // exchange empties change_ before the change runs, so it happens once, and a later resolve of
    // the same text leaves the tree alone.
    if (path == text_ && change_) std::exchange(change_, nullptr)();
    return resolved;
  }

 private:
  std::string text_;
  std::function<void()> change_;
};

// Two texts of one request through one folder: the first opens and judges it; before the
// second is walked, the folder is swapped for a link that leads out of the allowed
// folders. The second walk meets the link, as a walk from the root would, and opens
// neither what the link leads to nor the folder moved aside.
TEST_F(PolicyTree, ASecondTextWalksThroughNoFolderSwappedForALinkAfterTheFirst) {
  const std::string app = root.makeFolder("Library/Caches/app");
  root.writeFile("Library/Caches/app/one", "1");
  root.writeFile("Library/Caches/app/two", "2");
  root.makeFolder("outside");
  root.writeFile("outside/two", "outside");
  const auto view = std::make_shared<ChangedAfterResolving>(app);
  // The disturbing view goes in as the caller's, with the plain file system as the policy's own.
  const PrivilegedPathPolicy judge(fs(), {0, home, view}, lists(), std::nullopt, root.path(), 0);
  // Run before the view is armed: it goes through app once, so anything kept from that walk would
  // be at hand for the second text.
  ASSERT_TRUE(judge.openForMoving(app + "/one").has_value());
  view->arm([&] {
    std::filesystem::rename(app, root / "Library/Caches/app.aside");
    root.makeLink("Library/Caches/app", root / "outside");
  });
  // Both wrong ways would succeed: an entry named two exists in the folder moved aside and in
  // outside. So a refusal shows that neither was opened.
  EXPECT_EQ(judge.openForMoving(app + "/two"), std::unexpected(Rejection::unresolvableParent));
}

// While another thread keeps swapping a folder on the way with a link that leads out of
// the allowed folders, every item opened is the very item in the allowed folder.
TEST_F(PolicyTree, ASwappedFolderNeverLetsAnythingOutsideBeOpened) {
  root.makeFolder("Library/Caches/app");
  // Both folders hold an entry named data, so a walk that went astray would find something and
  // succeed; the identities taken here, before the swapping starts, tell the two apart.
  const std::string inside = root.writeFile("Library/Caches/app/data", "inside");
  root.makeFolder("outside");
  const std::string outside = root.writeFile("outside/data", "outside");
  root.makeLink("Library/Caches/swap", root / "outside");
  const auto real = ItemIdentity::fromStatus(statusOf(inside));
  const auto foreign = ItemIdentity::fromStatus(statusOf(outside));

  const platform::UniqueFd caches(::open((root / "Library/Caches").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::atomic<bool> done = false;
  // RENAME_EXCHANGE swaps both names in one step, so app exists at every moment, either as the
  // folder or as the link, and no round fails merely because the name was absent.
  std::jthread swapper([&] {
    while (!done) ::renameat2(caches.get(), "app", caches.get(), "swap", RENAME_EXCHANGE);
  });
  const PrivilegedPathPolicy judge = policy();
  int opened = 0;
  for (int round = 0; round < 600; ++round) {
    const auto item = judge.openForMoving(root / "Library/Caches/app/data");
    // A refusal is a right answer when the link was in place, so these rounds are just passed
    // over.
    if (!item) continue;
    ++opened;
    ASSERT_EQ((*item)->identity(), real) << "round " << round;
    ASSERT_NE((*item)->identity(), foreign);
  }
  done = true;
  RecordProperty("opened", opened);
  EXPECT_GT(opened, 0) << "the swaps never let the walk through, so the test showed nothing";
}

// ---- What the caller could change ------------------------------------------------------

// What the looks read: folder listings and whole files, their only ways into a folder.
int readsOf(const testing::FaultyFileSystem& files) {
  return files.calls(Call::listFolder) + files.calls(Call::readWhole);
}

// The caller's own Library as a link, or as anything but a folder of the caller's, makes
// nothing a root: not where it leads, not the Library itself.
TEST_F(PolicyTree, AHomeLibraryTheCallerTurnedIntoALinkOrGaveAwayIsNoRoot) {
  // These places lie outside every allowed folder, and files are put in them below, so a refusal
  // is not due to a missing target.
  for (const char* folder : {"private/etc", "Users/bob/Documents", "System/Library/LaunchDaemons"}) {
    root.makeFolder(folder);
  }
  root.writeFile("private/etc/passwd", "root:x:0:0");
  root.writeFile("Users/bob/Documents/letter", "dear");
  root.writeFile("System/Library/LaunchDaemons/com.apple.x.plist", "x");
  const std::string library = home + "/Library";
  const std::string kept = home + "/Library.real";
  const struct {
    const char* label;
    std::function<void()> make;
    const char* request;  // through ~/Library
  } cases[] = {
      {"a link to the root", [&] { root.makeLink("Users/ann/Library", root.path()); }, "private/etc/passwd"},
      {"a link to a system folder", [&] { root.makeLink("Users/ann/Library", root / "private/etc"); }, "passwd"},
      {"a link to another home", [&] { root.makeLink("Users/ann/Library", root / "Users/bob"); }, "Documents/letter"},
      {"a link to the system's daemons",
       [&] { root.makeLink("Users/ann/Library", root / "System/Library/LaunchDaemons"); }, "com.apple.x.plist"},
      {"a folder of another account",
       [&] {
         root.makeFolder("Users/ann/Library/Caches/app");
         // Handed to an id other than the policy's account, which is 0 in this fixture.
         ASSERT_EQ(::chown(library.c_str(), 502, 20), 0);
       },
       "Caches/app"},
      {"a file", [&] { root.writeFile("Users/ann/Library", "x"); }, "anything"},
  };
  for (const auto& row : cases) {
    // Each row puts its own entry in the Library's place, so the real folder steps aside first.
    std::filesystem::rename(library, kept);
    row.make();
    const PrivilegedPathPolicy judge = policy();
    EXPECT_EQ(judge.homeLibrary(), std::nullopt) << row.label;
    // A Library taken as a root under the home's own spelling would show up as an entry that
    // starts with the home.
    for (const auto& list : {judge.locations(), judge.restorable()}) {
      for (const std::string& entry : list) EXPECT_FALSE(entry.starts_with(home)) << row.label << ": " << entry;
    }
    const std::string through = library + "/" + row.request;
    const auto opened = judge.openForMoving(through);
    EXPECT_FALSE(opened.has_value()) << row.label << ": " << through << " was accepted";
    if (!opened) {
      EXPECT_EQ(opened.error(), Rejection::outsideAllowedLocations) << row.label;
    }
    // Where the link leads is no more a root than it was.
    if (auto real = fs()->realPath(through); real && !real->starts_with(kept)) {
      // For the link rows real is the target's own path, such as private/etc/passwd in the tree.
      // It must be refused too, so that the link has not made its target allowed. For the file row
      // nothing resolves and the check is passed over.
      EXPECT_EQ(rejectionOf(judge.openForMoving(*real)), Rejection::outsideAllowedLocations) << row.label;
    }
    std::filesystem::remove_all(library);
    std::filesystem::rename(kept, library);
  }
  // The real Library is a root again.
  EXPECT_EQ(policy().homeLibrary(), home + "/Library");
}

// Machine-wide roots are root's on a Mac: one reached through a link, or through a folder
// another account may write, is no root.
TEST_F(PolicyTree, AFolderListEntryThatIsNotRootsAloneIsNoRoot) {
  // Has an app inside, so the link row would find a real item if the link were followed.
  root.makeFolder("elsewhere-caches/app");
  const std::string caches = root / "Library/Caches";
  const struct {
    const char* label;
    std::function<void()> make;
    std::function<void()> undo;
  } cases[] = {
      {"a link", [&] { std::filesystem::rename(caches, caches + ".real"), root.makeLink("Library/Caches", root / "elsewhere-caches"); },
       [&] { std::filesystem::remove(caches), std::filesystem::rename(caches + ".real", caches); }},
      {"writable by others", [&] { ::chmod(caches.c_str(), 0777); }, [&] { ::chmod(caches.c_str(), 0755); }},
      {"writable by its group", [&] { ::chmod(caches.c_str(), 0775); }, [&] { ::chmod(caches.c_str(), 0755); }},
      {"owned by an account", [&] { ASSERT_EQ(::chown(caches.c_str(), 501, 0), 0); },
       [&] { ASSERT_EQ(::chown(caches.c_str(), 0, 0), 0); }},
      {"below a folder others may write", [&] { ::chmod((root / "Library").c_str(), 01777); },
       [&] { ::chmod((root / "Library").c_str(), 0755); }},
  };
  for (const auto& row : cases) {
    // The change comes before the policy is built, since the policy settles its roots from the
    // tree as it stands.
    row.make();
    const PrivilegedPathPolicy judge = policy();
    EXPECT_EQ(std::count(judge.locations().begin(), judge.locations().end(), caches), 0) << row.label;
    EXPECT_EQ(std::count(judge.restorable().begin(), judge.restorable().end(), caches), 0) << row.label;
    EXPECT_EQ(rejectionOf(judge.openForMoving(caches + "/app")), Rejection::outsideAllowedLocations) << row.label;
    row.undo();
  }
  // With every change undone the same folder serves again, so the refusals above came from the
  // changes.
  EXPECT_TRUE(policy().openForMoving(caches + "/com.example.app").has_value());
}

// The own tool counts only as root's own program: a link in its place, or a bundle the
// caller may write, leaves a link to it leading somewhere.
TEST_F(PolicyTree, TheOwnToolIsTakenOnlyFromFoldersRootAloneMayChange) {
  const std::string tool = root / "Applications/Foo.app/Contents/Helpers/vantle";
  const std::string helpers = root / "Applications/Foo.app/Contents/Helpers";
  // Accepted at first, so each refusal below comes from the row's change.
  ASSERT_TRUE(policy().openForMoving(root / "usr/local/bin/own").has_value());
  // The first row points both the tool's place and the link under test to the same file,
  // elsewhere. A policy that followed the tool's link would see a match and let the link go. The
  // other rows leave the tool where it is and change only who may alter it.
  const struct {
    const char* label;
    std::function<void()> make;
    std::function<void()> undo;
  } cases[] = {
      {"a link in the tool's place",
       [&] { std::filesystem::rename(tool, tool + ".real"), root.makeLink("Applications/Foo.app/Contents/Helpers/vantle", root / "elsewhere"),
             std::filesystem::remove(root / "usr/local/bin/own"), root.makeLink("usr/local/bin/own", root / "elsewhere"); },
       [&] { std::filesystem::remove(tool), std::filesystem::rename(tool + ".real", tool),
             std::filesystem::remove(root / "usr/local/bin/own"), root.makeLink("usr/local/bin/own", tool); }},
      {"a bundle folder of an account", [&] { ASSERT_EQ(::chown(helpers.c_str(), 501, 20), 0); },
       [&] { ASSERT_EQ(::chown(helpers.c_str(), 0, 0), 0); }},
      {"a tool others may write", [&] { ::chmod(tool.c_str(), 0777); }, [&] { ::chmod(tool.c_str(), 0755); }},
  };
  for (const auto& row : cases) {
    row.make();
    EXPECT_EQ(rejectionOf(policy().openForMoving(root / "usr/local/bin/own")), Rejection::leadsSomewhere) << row.label;
    row.undo();
  }
}

// A home reached through a link keeps its protected items in both spellings.
TEST_F(PolicyTree, AHomeThroughALinkProtectsItsItemsInTheResolvedSpellingToo) {
  for (const char* item : {"Library/Keychains/login.keychain-db", "Library/Application Support/MobileSync/Backup/x",
                           "Library/Application Support/Bitcoin/wallet.dat"}) {
    const std::string path = std::string("Volumes/Data/cat/") + item;
    root.makeFolder(path.substr(0, path.rfind('/')));
    root.writeFile(path, "secret");
  }
  root.makeFolder("Volumes/Data/cat/Library/Caches/app");
  root.makeLink("Users/cat", root / "Volumes/Data/cat");
  const PrivilegedPathPolicy judge(fs(), {0, root / "Users/cat", nullptr}, lists(), std::nullopt, root.path(), 0);
  // Root made the link, so the home is followed, and the allowed folder is the resolved one, not
  // the spelling in the account.
  ASSERT_EQ(judge.homeLibrary(), root / "Volumes/Data/cat/Library");
  for (const char* home : {"Users/cat", "Volumes/Data/cat"}) {
    // The last two are folders that hold protected items; taking them whole is refused as well.
    for (const char* item : {"Library/Keychains/login.keychain-db", "Library/Application Support/MobileSync/Backup/x",
                             "Library/Application Support/Bitcoin/wallet.dat", "Library/Keychains",
                             "Library/Application Support/MobileSync"}) {
      const std::string path = root / (std::string(home) + "/" + item);
      EXPECT_EQ(rejectionOf(judge.openForMoving(path)), Rejection::irreplaceable) << path;
    }
    // What is no one's data still goes.
    EXPECT_TRUE(judge.openForMoving(root / (std::string(home) + "/Library/Caches/app")).has_value()) << home;
  }
}

// A policy keeps its home's resolution for its request, as it keeps its roots: within it
// every answer is the one a fresh policy gives, and the next request resolves the home anew.
TEST_F(PolicyTree, AHomeIsResolvedOncePerRequestAndAnewForTheNext) {
  for (const char* volume : {"Data", "Other"}) {
    root.makeFolder(std::string("Volumes/") + volume + "/cat/Library/Keychains");
    root.writeFile(std::string("Volumes/") + volume + "/cat/Library/Keychains/login.keychain-db", "secret");
    root.makeFolder(std::string("Volumes/") + volume + "/cat/Library/Caches/app");
  }
  root.makeLink("Users/cat", root / "Volumes/Data/cat");
  // Each call stands for one request: it builds a policy that resolves the home again.
  const auto request = [&] {
    return PrivilegedPathPolicy(fs(), {0, root / "Users/cat", nullptr}, lists(), std::nullopt, root.path(), 0);
  };
  const std::string keychain = "/cat/Library/Keychains/login.keychain-db";
  const std::string cache = "/cat/Library/Caches/app";
  const PrivilegedPathPolicy first = request();
  // Asked twice, so that answers drawn from what the first round left behind are checked as well.
  for (int asked = 0; asked < 2; ++asked) {
    EXPECT_EQ(rejectionOf(first.openForMoving(root / ("Volumes/Data" + keychain))), Rejection::irreplaceable);
    EXPECT_EQ(rejectionOf(first.openForMoving(root / ("Users" + keychain))), Rejection::irreplaceable);
    EXPECT_TRUE(first.openForMoving(root / ("Volumes/Data" + cache)).has_value());
    const std::string path = root / ("Volumes/Data" + keychain);
    EXPECT_EQ(first.rejection(path), request().rejection(path));
  }

  // The link now leads to the other volume, as when a home moves between two requests. Both
  // volumes hold the same files, so only the choice of home can change an answer.
  std::filesystem::remove(root / "Users/cat");
  root.makeLink("Users/cat", root / "Volumes/Other/cat");
  const PrivilegedPathPolicy next = request();
  ASSERT_EQ(next.homeLibrary(), root / "Volumes/Other/cat/Library");
  EXPECT_EQ(rejectionOf(next.openForMoving(root / ("Volumes/Other" + keychain))), Rejection::irreplaceable)
      << "the next request judged by the home the one before resolved";
  EXPECT_TRUE(next.openForMoving(root / ("Volumes/Other" + cache)).has_value());
  // The request before keeps the home it resolved, with the roots it took from it.
  EXPECT_EQ(rejectionOf(first.openForMoving(root / ("Volumes/Data" + keychain))), Rejection::irreplaceable);
}

// Names compare by canonical equivalence: a home or a protected name written decomposed
// is the one written composed, whichever the account record or the request uses.
TEST_F(PolicyTree, ProtectedItemsAreRefusedInEitherUnicodeNormalization) {
  // The first is one code point, the second an e followed by a combining diaeresis: the same
  // letter in different bytes.
  const std::string composed = "Users/zo\u00eb";
  const std::string decomposed = "Users/zoe\u0308";
  // Only the composed spelling is made. Where the file system compares names by bytes, the
  // decomposed home is not there at all, and the refusal has to come from the text.
  root.makeFolder(composed + "/Library/Keychains");
  root.makeFolder(composed + "/Library/Caches/app");
  root.writeFile(composed + "/Library/Keychains/login.keychain-db", "secret");
  for (const std::string& recorded : {composed, decomposed}) {
    const PrivilegedPathPolicy judge(fs(), {0, root / recorded, nullptr}, lists(), std::nullopt, root.path(), 0);
    for (const std::string& asked : {composed, decomposed}) {
      for (const char* item : {"/Library/Keychains/login.keychain-db", "/Library/Keychains",
                               "/Library/Application Support/Bitcoin/wallet.dat"}) {
        EXPECT_EQ(rejectionOf(judge.openForMoving(root / (asked + item))), Rejection::irreplaceable)
            << "home " << recorded << ", asked " << asked << item;
      }
    }
  }
  // The Library on disk is a root when the record spells the home as the disk does.
  const PrivilegedPathPolicy judge(fs(), {0, root / composed, nullptr}, lists(), std::nullopt, root.path(), 0);
  EXPECT_TRUE(judge.openForMoving(root / (composed + "/Library/Caches/app")).has_value());
}

// Root reads nothing for a caller that the caller could not read: in a home closed to
// the caller, whatever lies there (a wallet, a photo library, nothing at all) gets one answer.
TEST_F(PolicyTree, AHomeClosedToTheCallerAnswersTheSameWhateverLiesInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  const std::string chrome = "Users/bob/Library/Application Support/Google/Chrome";
  root.makeFolder(chrome + "/Default");
  root.writeFile(chrome + "/Default/Preferences", R"({"encrypted_mnemonic": "x"})");
  root.makeFolder("Users/bob/Pictures/Trip.photoslibrary");
  root.makeFolder("Users/bob/Movies");
  // Given to 502 and then closed with 0700, so account 501, which asks below, can name the home
  // but not search it.
  for (const char* owned : {"Users/bob", "Users/bob/Library"}) ASSERT_EQ(::chown((root / owned).c_str(), 502, 20), 0);
  ::chmod((root / "Users/bob").c_str(), 0700);
  ::chmod(home.c_str(), 0755);
  const auto reads = std::make_shared<testing::FaultyFileSystem>();
  // The counting file system lies under both the policy and the caller's view, so the zero below
  // covers reads by either.
  const PrivilegedPathPolicy asAnn(reads, {0, home, platform::actingAs(reads, {501, 20, {20}})}, lists(),
                                   std::nullopt, root.path(), 0);
  // Each group: what is there and what is not, at one depth, and the one answer they get.
  const struct {
    const char* label;
    std::vector<std::string> paths;
    Rejection answer;
  } groups[] = {
      {"in the home itself",
       {"Users/bob/Pictures", "Users/bob/Movies", "Users/bob/Nothing"},
       Rejection::outsideAllowedLocations},
      {"below a folder the caller cannot search",
       {chrome + "/Default", chrome + "/Profile 2", chrome + "/Missing/Deeper", "Users/bob/Nothing/Here"},
       Rejection::unresolvableParent},
  };
  for (const auto& group : groups) {
    for (const std::string& relative : group.paths) {
      const std::string path = root / relative;
      EXPECT_EQ(rejectionOf(asAnn.openForMoving(path)), group.answer) << group.label << ": " << relative;
      EXPECT_EQ(asAnn.rejection(path), group.answer) << group.label << ": " << relative;
    }
  }
  EXPECT_EQ(readsOf(*reads), 0) << "a folder was read for the caller";
  // The caller's own places are still served.
  EXPECT_TRUE(asAnn.openForMoving(root / "Library/Caches/com.example.app").has_value());
}

TEST_F(PolicyTree, NothingOutsideEveryRootIsReadBeforeThePlaceIsKnown) {
  root.makeFolder("elsewhere-profile");
  // Content that a look inside would come upon. The answer expected below is the one for the
  // place, so what lies in the folder does not show in it.
  root.writeFile("elsewhere-profile/Preferences", R"({"encrypted_mnemonic": "x"})");
  root.makeFolder("elsewhere-photos/Trip.photoslibrary");
  root.makeFolder("elsewhere-caches/Caches/LocalHistory");
  const auto reads = std::make_shared<testing::FaultyFileSystem>();
  const PrivilegedPathPolicy judge = policy(reads);
  for (const char* path : {"elsewhere-profile", "elsewhere-photos", "elsewhere-caches/Caches"}) {
    EXPECT_EQ(rejectionOf(judge.openForMoving(root / path)), Rejection::outsideAllowedLocations) << path;
    EXPECT_EQ(judge.rejection(root / path), Rejection::outsideAllowedLocations) << path;
  }
  // The policy was built over the same counting file system, so building it read no listing and no
  // whole file either.
  EXPECT_EQ(readsOf(*reads), 0);
}

// A put-back to a place where something is answers so without looking into it, however
// much a look there would read.
TEST_F(PolicyTree, PutBackDecidesThePlaceAndWhatIsThereBeforeAnyLook) {
  root.makeFolder("Library/Caches/big");
  for (int i = 0; i < 200; ++i) root.writeFile("Library/Caches/big/f" + std::to_string(i), "");
  root.makeFolder("Library/Caches/taken");
  // Fifty links, each to a folder of 200 files: a look that followed them would come upon 10,000
  // entries.
  for (int i = 0; i < 50; ++i) root.makeLink("Library/Caches/taken/l" + std::to_string(i), root / "Library/Caches/big");
  root.makeFolder("Users/ann/.Trash/item");
  // Opened through the plain file system, so it adds nothing to the count.
  const auto item = OpenItem::openPath(fs(), home + "/.Trash/item").value();
  const auto reads = std::make_shared<testing::FaultyFileSystem>();
  const PrivilegedPathPolicy judge = policy(reads);
  EXPECT_EQ(rejectionOf(judge.openPutBackDestination(root / "Library/Caches/taken", *item)), Rejection::alreadyExists);
  EXPECT_EQ(readsOf(*reads), 0);
}

// A folder above a manifest folder holds code other programs start: never taken whole.
TEST_F(PolicyTree, AFolderHoldingAManifestFolderIsNeverTakenWhole) {
  // This is one of the listed manifest folders, and its parent is an ordinary child of a served
  // root. Other has the same shape without such a folder below it, and goes.
  root.makeFolder("Library/Application Support/Chromium/NativeMessagingHosts");
  root.makeFolder("Library/Application Support/Other/Sub");
  const PrivilegedPathPolicy judge = policy();
  EXPECT_EQ(rejectionOf(judge.openForMoving(root / "Library/Application Support/Chromium")), Rejection::irreplaceable);
  EXPECT_TRUE(judge.openForMoving(root / "Library/Application Support/Other").has_value());
}

// Says the open folder is somewhere else than it was reached, as a rename of it between
// the walk and the question would.
class MovedAfterTheWalk final : public platform::ForwardingFileSystem {
 public:
  explicit MovedAfterTheWalk(std::string where) : ForwardingFileSystem(platform::linuxFileSystem()), where_(std::move(where)) {}
  // Ignores which folder is asked about and always names where_; every other call passes through,
  // so the walk itself succeeds.
  platform::PosixResult<std::string> currentPath(platform::BorrowedFd) override { return where_; }

 private:
  std::string where_;
};

// The path as text is allowed in both calls. What counts in the end is where the open folder is by
// then, both for moving and for putting back.
TEST_F(PolicyTree, AnOpenFolderTheKernelPlacesOutsideEveryRootIsRefused) {
  root.makeFolder("elsewhere-folder");
  const auto moved = std::make_shared<MovedAfterTheWalk>(root / "elsewhere-folder");
  EXPECT_EQ(rejectionOf(policy(moved).openForMoving(root / "Library/Caches/com.example.app")),
            Rejection::outsideAllowedLocations);
  EXPECT_EQ(rejectionOf(policy(moved).openPutBackDestination(root / "Library/Caches/back",
                                                             *OpenItem::openPath(fs(), home + "/.Trash").value())),
            Rejection::outsideAllowedLocations);
}

TEST(PrivilegedPathPolicyTest, SixteenSentencesByteForByte) {
  const struct {
    Rejection rejection;
    const char* sentence;
  } cases[] = {
      {Rejection::notAbsolute, "That isn\u2019t a full path."},
      {Rejection::relativeComponent, "The path has a . or .. in it."},
      {Rejection::controlCharacter, "The path holds a character no real name has."},
      {Rejection::unresolvableParent, "The folder it\u2019s in couldn\u2019t be found."},
      {Rejection::tooManyOpenFolders, "Vantle\u2019s helper had too many folders open at once. Try again."},
      {Rejection::outsideAllowedLocations, "It is outside the folders Vantle\u2019s helper may touch."},
      {Rejection::notAnApplication, "Vantle removes only apps from that folder."},
      {Rejection::partOfAnotherApp, "It is part of another app, and Vantle removes only whole apps from that folder."},
      {Rejection::missing, "It isn\u2019t there anymore."},
      {Rejection::alreadyExists, "Something is there already."},
      {Rejection::protectedByFlags, "macOS marks it as protected."},
      {Rejection::irreplaceable, "It holds something nothing could bring back, so Vantle never moves it."},
      {Rejection::loadsCode,
       "It could have changed while it was in the Trash, and code is loaded from that folder, so Vantle\u2019s "
       "helper puts back only what is root\u2019s alone. You can drag it back out in Finder."},
      {Rejection::notALink, "Vantle removes only links from that folder."},
      {Rejection::leadsSomewhere,
       "It is a link that still leads to something on this Mac, and from that folder the Vantle helper removes only "
       "links that lead nowhere."},
      {Rejection::startsAProgram,
       "From that folder, Vantle removes only what starts a program that is no longer there."},
  };
  // Fatal, as the loop uses one index for both lists; a case added without a sentence here fails
  // at this line.
  ASSERT_EQ(std::size(cases), PrivilegedPathPolicy::allCases().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(PrivilegedPathPolicy::allCases()[i], cases[i].rejection);
    EXPECT_EQ(PrivilegedPathPolicy::message(cases[i].rejection), cases[i].sentence) << i;
  }
}

TEST(PrivilegedPathPolicyTest, TheStandardListsHaveTheirSizesAndEnds) {
  const auto& lists = PrivilegedPathPolicy::standardLists();
  // 35 is /Applications, eight machine-wide Library folders, 25 plug-in folders and the receipts
  // folder; the 40 searched folders further down are 15 per-user ones and the same 25.
  EXPECT_EQ(lists.servedRoots.size(), 35u);
  EXPECT_EQ(lists.servedRoots.front(), "/Applications");
  EXPECT_EQ(lists.servedRoots[1], "/Library/Application Support");
  EXPECT_EQ(lists.servedRoots.back(), "/private/var/db/receipts");
  EXPECT_EQ(lists.restorableRoots.size(), 6u);
  EXPECT_EQ(lists.applicationLocations, std::vector<std::string>{"/Applications"});
  EXPECT_EQ(lists.linkFolders.size(), 8u);
  EXPECT_EQ(lists.manifestFolders.front(), "/Library/Google/Chrome/NativeMessagingHosts");
  EXPECT_EQ(lists.manifestFolders.size(), 5u);
  EXPECT_EQ(lists.plugInFolders.size(), 25u);
  EXPECT_EQ(lists.plugInFolders.front(), "/Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(lists.searchedLibraryFolders.size(), 40u);
  // Served machine-wide, but not among the folders searched below a Library, so they must stay out
  // of this list.
  for (const char* notSearched : {"LaunchDaemons", "PrivilegedHelperTools", "StartupItems"}) {
    EXPECT_EQ(std::count(lists.searchedLibraryFolders.begin(), lists.searchedLibraryFolders.end(), notSearched), 0);
  }
}

TEST(PrivilegedPathPolicyTest, TheOwnToolLiesInTheApplicationsHelpersFolder) {
  // Worked out from the text of the program's path: for a program in an app's Contents/MacOS, the
  // last two parts give way to the tool in Helpers. The bundle's ending is accepted in either
  // letter case and kept as written. Without an .app folder, Contents and MacOS in their places,
  // as in the last four rows, there is no tool.
  const struct {
    const char* program;
    std::optional<std::string> tool;
  } cases[] = {
      {"/Applications/Vantle.app/Contents/MacOS/Vantle", "/Applications/Vantle.app/Contents/Helpers/vantle"},
      {"/Applications/Tools/Vantle.APP/Contents/MacOS/helper",
       "/Applications/Tools/Vantle.APP/Contents/Helpers/vantle"},
      {"/Library/PrivilegedHelperTools/com.quarnel.Vantle.Helper", std::nullopt},
      {"/Applications/Vantle/Contents/MacOS/Vantle", std::nullopt},
      {"/Applications/Vantle.app/Contents/Resources/Vantle", std::nullopt},
      {"/Vantle.app/MacOS/x", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(PrivilegedPathPolicy::ownToolPath(row.program), row.tool) << row.program;
}

TEST(PrivilegedPathPolicyTest, TheStandardListsAreExactlyTheseInThisOrder) {
  // Written out in full, so an entry can be changed only here and in the policy together. The
  // slice below counts on positions: 0 is /Applications, 1 to 8 the Library folders, 9 to 33 the
  // plug-in folders, 34 the receipts.
  const std::vector<std::string> servedRoots{
      "/Applications",
      // The machine-wide Library folders.
      "/Library/Application Support", "/Library/Caches", "/Library/Preferences", "/Library/Logs",
      "/Library/LaunchAgents", "/Library/LaunchDaemons", "/Library/PrivilegedHelperTools", "/Library/StartupItems",
      // The plug-in Library folders, in case order.
      "/Library/Audio/Plug-Ins/Components", "/Library/Audio/Plug-Ins/HAL", "/Library/Audio/Plug-Ins/VST",
      "/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/CLAP", "/Library/Audio/MIDI Drivers",
      "/Library/CoreMediaIO/Plug-Ins/DAL", "/Library/Internet Plug-Ins", "/Library/PreferencePanes",
      "/Library/QuickLook", "/Library/Screen Savers", "/Library/Spotlight", "/Library/Services",
      "/Library/Input Methods", "/Library/ColorPickers", "/Library/Contextual Menu Items", "/Library/Mail/Bundles",
      "/Library/Application Support/Mail/Plug-ins/Bundles",
      "/Library/Application Support/Mail/Plug-ins/Bundles/Library/Mail/Bundles",
      "/Library/Application Support/Avid/Audio/Plug-Ins", "/Library/Audio/Plug-Ins/MAS",
      "/Library/Graphics/Image Units", "/Library/Dictionaries", "/Library/Automator", "/Library/Address Book Plug-Ins",
      "/private/var/db/receipts",
  };
  // The plug-in folders are the served roots' 25 plug-in Library folders.
  const std::vector<std::string> plugInFolders(servedRoots.begin() + 9, servedRoots.begin() + 34);
  // Searched, relative to a Library folder: the per-user Library folders, then the plug-in folders.
  std::vector<std::string> searchedLibraryFolders{
      "Application Support", "Application Scripts", "Caches", "Containers", "Group Containers", "Preferences",
      "Preferences/ByHost", "Saved Application State",
      "Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments", "Logs",
      "HTTPStorages", "WebKit", "Cookies", "LaunchAgents", "Frameworks",
  };
  const std::string library = "/Library/";
  // The prefix has nine characters, so /Library/Audio/Plug-Ins/HAL becomes Audio/Plug-Ins/HAL,
  // relative to whichever Library is searched.
  for (const std::string& folder : plugInFolders) searchedLibraryFolders.push_back(folder.substr(library.size()));

  const auto& lists = PrivilegedPathPolicy::standardLists();
  const struct {
    const char* label;
    const std::vector<std::string>& list;
    std::vector<std::string> entries;
  } cases[] = {
      {"served roots", lists.servedRoots, servedRoots},
      {"restorable roots", lists.restorableRoots,
       {"/Applications", "/Library/Application Support", "/Library/Caches", "/Library/Logs", "/Library/Preferences",
        "/private/var/db/receipts"}},
      {"application locations", lists.applicationLocations, {"/Applications"}},
      {"link folders", lists.linkFolders,
       {"/usr/local/bin", "/usr/local/sbin", "/opt/local/bin", "/opt/local/sbin", "/usr/local/share/zsh/site-functions",
        "/usr/local/share/fish/vendor_completions.d", "/usr/local/etc/bash_completion.d",
        "/usr/local/share/pwsh/completions"}},
      {"manifest folders", lists.manifestFolders,
       {"/Library/Google/Chrome/NativeMessagingHosts", "/Library/Google/ChromeForTesting/NativeMessagingHosts",
        "/Library/Application Support/Chromium/NativeMessagingHosts",
        "/Library/Application Support/Mozilla/NativeMessagingHosts", "/Library/Microsoft/Edge/NativeMessagingHosts"}},
      {"plug-in folders", lists.plugInFolders, plugInFolders},
      {"searched Library folders", lists.searchedLibraryFolders, searchedLibraryFolders},
  };
  for (const auto& c : cases) {
    // Sizes are only expected, not asserted: the loop stops at the shorter list, so the entries
    // both lists have are compared even when the counts differ, and each mismatch names its
    // position.
    EXPECT_EQ(c.list.size(), c.entries.size()) << c.label;
    for (std::size_t i = 0; i < c.list.size() && i < c.entries.size(); ++i) {
      EXPECT_EQ(c.list[i], c.entries[i]) << c.label << " #" << i;
    }
  }
}

}  // namespace
}  // namespace vantle
