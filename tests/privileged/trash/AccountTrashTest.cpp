/*
 * Checks which folder is handed back as an account's Trash, and that a refusal leaves the file
 * system as it was. One fixture keeps home and disk on a single file system, where the answer is
 * the home's .Trash; the other mounts a tmpfs as the disk, where the answer is .Trashes/501 on it.
 * The tests lay out folders with chosen owners and modes, ask for the Trash and then look at what
 * stands on the disk. Giving folders to other accounts needs root, and a failed mount skips the
 * volume tests.
 */
#include "privileged/trash/AccountTrash.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t kUser = 501;
constexpr std::uint32_t kOtherUser = 502;
constexpr std::uint32_t kRoot = 0;

struct Facts {
  std::uint32_t owner = 0;
  unsigned mode = 0;  // permission bits with sticky, setuid and setgid
  bool folder = false;
};

// Uses lstat, so a link is described as itself and not as its target. Any failure gives nullopt,
// which the tests read as absence.
std::optional<Facts> factsOf(const std::string& path) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) return std::nullopt;
  return Facts{s.st_uid, s.st_mode & 07777u, S_ISDIR(s.st_mode)};
}

// The owner is set before the mode because chown may clear the setuid and setgid bits. chmod then
// gives the exact bits whatever the umask is. The ASSERTs end only this helper, so the calling
// test goes on with a recorded failure.
void makeOwnedFolder(const std::string& path, std::uint32_t owner, mode_t mode) {
  std::filesystem::create_directories(path);
  ASSERT_EQ(::chown(path.c_str(), owner, 20), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A home folder on the same volume as the disk: its Trash is ~/.Trash.
class HomeTrashTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder root;
  std::string home = root / "Users/ann";
  // The disk is the folder that contains the home, so both lie on one device and the home's own
  // Trash applies.
  std::string disk = root.path();

  void SetUp() override { makeOwnedFolder(home, kUser, 0750); }

  DirectoryHandle::Pointer trash(bool create = true) {
    return AccountTrash::trashFolder(home, disk, kRoot, kUser, create);
  }
};

TEST_F(HomeTrashTest, TheAccountsOwnTrashIsTheResult) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const auto handle = trash();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->path(), home + "/.Trash");
  // Asks the open descriptor rather than the path, so the check is about the folder the handle
  // really holds.
  struct stat s {};
  ASSERT_EQ(::fstat(handle->descriptor().get(), &s), 0);
  EXPECT_EQ(s.st_uid, kUser);
}

TEST_F(HomeTrashTest, AHomeReachedThroughALinkGivesTheResolvedPath) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const std::string link = root.makeLink("ann-link", home);
  const auto handle = AccountTrash::trashFolder(link, disk, kRoot, kUser, true);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->path(), home + "/.Trash");
}

TEST_F(HomeTrashTest, NoAcceptableTrashGivesNothingAndNothingIsMadeOrRepaired) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"a link to the account's folder",
       [this] {
         makeOwnedFolder(root / "elsewhere", kUser, 0700);
         std::filesystem::create_directory_symlink(root / "elsewhere", home + "/.Trash");
       }},
      {"owned by root", [this] { makeOwnedFolder(home + "/.Trash", kRoot, 0700); }},
      {"owned by another account", [this] { makeOwnedFolder(home + "/.Trash", kOtherUser, 0700); }},
      {"a file", [this] { root.writeFile("Users/ann/.Trash", "x"); ASSERT_EQ(::chown((home + "/.Trash").c_str(), kUser, 20), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(home + "/.Trash");
    std::filesystem::remove_all(root / "elsewhere");
    c.arrange();
    // Taken after the arrangement and compared after the call: even with create set, a Trash in
    // the home is neither made when missing nor given another owner or mode. For "missing" both
    // sides are empty and only the presence check counts.
    const auto before = factsOf(home + "/.Trash");
    EXPECT_EQ(trash(true), nullptr);
    const auto after = factsOf(home + "/.Trash");
    ASSERT_EQ(before.has_value(), after.has_value());
    if (before) {
      EXPECT_EQ(after->owner, before->owner);
      EXPECT_EQ(after->mode, before->mode);
    }
  }
}

TEST_F(HomeTrashTest, AHomeThatDoesNotExistGivesNothing) {
  EXPECT_EQ(AccountTrash::trashFolder(root / "Users/nobody", disk, kRoot, kUser, true), nullptr);
  EXPECT_FALSE(std::filesystem::exists(root / "Users/nobody"));
}

TEST_F(HomeTrashTest, ADiskThatCannotBeReadCountsAsTheHomeVolume) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const auto handle = AccountTrash::trashFolder(home, root / "no-such-disk", kRoot, kUser, true);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->path(), home + "/.Trash");
  EXPECT_FALSE(std::filesystem::exists(root / "no-such-disk"));
}

// A home folder on another volume than the disk: the Trash is .Trashes/<user> on the
// disk. The disk is a tmpfs mounted for the test.
class VolumeTrashTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder root;
  std::string home = root / "Users/ann";
  std::string disk = root / "disk";
  bool mounted = false;

  // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does; mounted
  // tells it whether there is anything to unmount.
  void SetUp() override {
    makeOwnedFolder(home, kUser, 0750);
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the volume Trash needs a second file system";
    }
    mounted = true;
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree at once, even while a handle is open on it. This
    // has to happen before root is destroyed, since the temporary folder contains the mount point.
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }

  DirectoryHandle::Pointer trash(bool create, std::uint32_t user = kUser) {
    return AccountTrash::trashFolder(home, disk, kRoot, user, create);
  }
  std::string trashes() const { return disk + "/.Trashes"; }
  std::string accountFolder() const { return disk + "/.Trashes/" + std::to_string(kUser); }
};

TEST_F(VolumeTrashTest, CreateMakesTrashesForTheTrustedOwnerAndAPrivateFolderForTheAccount) {
  const auto handle = trash(true);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->path(), accountFolder());
  const auto shared = factsOf(trashes());
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->folder);
  EXPECT_EQ(shared->owner, kRoot);
  // 01311 is the sticky bit, write and search for the owner, and search alone for group and
  // others: an account can reach its own folder by name but can neither list the others nor add
  // one.
  EXPECT_EQ(shared->mode, 01311u);
  const auto own = factsOf(accountFolder());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->owner, kUser);
  EXPECT_EQ(own->mode, 0700u);

  // Found again, with or without the create flag.
  EXPECT_NE(trash(false), nullptr);
  EXPECT_NE(trash(true), nullptr);
}

TEST_F(VolumeTrashTest, WithoutCreateNothingIsMade) {
  // Two incomplete states are tried: no .Trashes at all, then a good .Trashes without the
  // account's folder. Neither is filled in while create is false.
  EXPECT_EQ(trash(false), nullptr);
  EXPECT_FALSE(factsOf(trashes()).has_value());
  makeOwnedFolder(trashes(), kRoot, 01311);
  EXPECT_EQ(trash(false), nullptr);
  EXPECT_FALSE(factsOf(accountFolder()).has_value());
}

TEST_F(VolumeTrashTest, AnExistingTrashesIsJudgedByItsOwnerAndWhoMayWriteInIt) {
  struct Case {
    const char* label;
    std::uint32_t owner;
    mode_t mode;
    bool accepted;
  };
  // Write access beyond the owner is accepted only with the sticky bit: 0777 and 0775 are refused,
  // 01777 passes. The last row has the mode that create itself would give, so the owner alone
  // causes its refusal.
  const Case cases[] = {
      {"others may write without the sticky bit", kRoot, 0777, false},
      {"the group may write without the sticky bit", kRoot, 0775, false},
      {"others may write with the sticky bit", kRoot, 01777, true},
      {"only the owner may write", kRoot, 0755, true},
      {"owned by an account", kUser, 01311, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(trashes());
    makeOwnedFolder(trashes(), c.owner, c.mode);
    EXPECT_EQ(trash(true) != nullptr, c.accepted);
    EXPECT_EQ(factsOf(accountFolder()).has_value(), c.accepted);
    const auto after = factsOf(trashes());
    EXPECT_EQ(after->owner, c.owner);  // never repaired
    EXPECT_EQ(after->mode, static_cast<unsigned>(c.mode));
  }
}

TEST_F(VolumeTrashTest, AnAccountFolderOwnedBySomeoneElseIsRefusedAndLeftAsItIs) {
  makeOwnedFolder(trashes(), kRoot, 01311);
  makeOwnedFolder(accountFolder(), kOtherUser, 0755);
  EXPECT_EQ(trash(true), nullptr);
  const auto after = factsOf(accountFolder());
  EXPECT_EQ(after->owner, kOtherUser);
  EXPECT_EQ(after->mode, 0755u);
}

TEST_F(VolumeTrashTest, LinksInTheVolumeTrashAreNeverFollowed) {
  makeOwnedFolder(root / "fake", kRoot, 01311);
  std::filesystem::create_directory_symlink(root / "fake", trashes());
  EXPECT_EQ(trash(true), nullptr);
  // 501 is kUser. A folder of that name here would show that the link was followed and creation
  // went on in its target.
  EXPECT_FALSE(factsOf(root / "fake/501").has_value());

  std::filesystem::remove(trashes());
  makeOwnedFolder(trashes(), kRoot, 01311);
  makeOwnedFolder(root / "mine", kUser, 0700);
  std::filesystem::create_directory_symlink(root / "mine", accountFolder());
  EXPECT_EQ(trash(true), nullptr);
}

TEST_F(VolumeTrashTest, MountPointAndSameDeviceSeeTheSecondVolume) {
  makeOwnedFolder(disk + "/inside", kRoot, 0755);
  EXPECT_EQ(AccountTrash::mountPoint(disk + "/inside"), std::optional<std::string>(disk));
  EXPECT_EQ(AccountTrash::sameDevice(disk + "/inside", disk), std::optional<bool>(true));
  EXPECT_EQ(AccountTrash::sameDevice(home, disk), std::optional<bool>(false));
  EXPECT_EQ(AccountTrash::sameDevice(home, disk + "/missing"), std::nullopt);
  EXPECT_EQ(AccountTrash::mountPoint(disk + "/missing"), std::nullopt);
}

TEST(AccountTrashTest, SystemDiskIsLearnedOnceAndIsAnAbsolutePath) {
  const std::string& disk = AccountTrash::systemDisk();
  EXPECT_EQ(&disk, &AccountTrash::systemDisk());
  EXPECT_TRUE(disk.starts_with("/"));
  // Where that path does not exist, mountPoint gives nothing and the expected disk is "/".
  EXPECT_EQ(disk, AccountTrash::mountPoint("/private/var/db").value_or("/"));
}

}  // namespace
}  // namespace vantle
