#include "privileged/account/AccountTrash.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/ForwardingFileSystem.h"

#include <cstring>
#include <filesystem>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t kUser = 501;
constexpr std::uint32_t kOtherUser = 502;
constexpr std::uint32_t kRoot = 0;

using AccountTrash::Absence;
using Trash = std::expected<DirectoryHandle::Pointer, Absence>;

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

struct Facts {
  std::uint32_t owner = 0;
  unsigned mode = 0;  // permission bits with sticky, setuid and setgid
  bool folder = false;
};

std::optional<Facts> factsOf(const std::string& path) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) return std::nullopt;
  return Facts{s.st_uid, s.st_mode & 07777u, S_ISDIR(s.st_mode)};
}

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
  std::string disk = root.path();

  void SetUp() override { makeOwnedFolder(home, kUser, 0750); }

  Trash trash(bool create = true) { return AccountTrash::trashFolder(fs(), home, disk, kRoot, kUser, create); }
};

TEST_F(HomeTrashTest, TheAccountsOwnTrashIsTheResult) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const auto handle = trash();
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->path(), home + "/.Trash");
  struct stat s {};
  ASSERT_EQ(::fstat((*handle)->descriptor().get(), &s), 0);
  EXPECT_EQ(s.st_uid, kUser);
}

TEST_F(HomeTrashTest, AHomeReachedThroughALinkGivesTheResolvedPath) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const std::string link = root.makeLink("ann-link", home);
  const auto handle = AccountTrash::trashFolder(fs(), link, disk, kRoot, kUser, true);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->path(), home + "/.Trash");
}

TEST_F(HomeTrashTest, NoAcceptableTrashGivesItsReasonAndNothingIsMadeOrRepaired) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    Absence absence;
  };
  const Case cases[] = {
      {"missing", [] {}, Absence::missing},
      {"a link to the account's folder",
       [this] {
         makeOwnedFolder(root / "elsewhere", kUser, 0700);
         std::filesystem::create_directory_symlink(root / "elsewhere", home + "/.Trash");
       },
       Absence::notAFolder},
      {"owned by root", [this] { makeOwnedFolder(home + "/.Trash", kRoot, 0700); }, Absence::ownedByAnother},
      {"owned by another account", [this] { makeOwnedFolder(home + "/.Trash", kOtherUser, 0700); },
       Absence::ownedByAnother},
      {"a file",
       [this] {
         root.writeFile("Users/ann/.Trash", "x");
         ASSERT_EQ(::chown((home + "/.Trash").c_str(), kUser, 20), 0);
       },
       Absence::notAFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(home + "/.Trash");
    std::filesystem::remove_all(root / "elsewhere");
    c.arrange();
    const auto before = factsOf(home + "/.Trash");
    EXPECT_EQ(trash(true), std::unexpected(c.absence));
    const auto after = factsOf(home + "/.Trash");
    ASSERT_EQ(before.has_value(), after.has_value());
    if (before) {
      EXPECT_EQ(after->owner, before->owner);
      EXPECT_EQ(after->mode, before->mode);
    }
  }
}

TEST_F(HomeTrashTest, AHomeThatDoesNotExistGivesNothing) {
  EXPECT_EQ(AccountTrash::trashFolder(fs(), root / "Users/nobody", disk, kRoot, kUser, true),
            std::unexpected(Absence::homeNotFound));
  EXPECT_FALSE(std::filesystem::exists(root / "Users/nobody"));
}

TEST_F(HomeTrashTest, ADiskThatCannotBeReadCountsAsTheHomeVolume) {
  makeOwnedFolder(home + "/.Trash", kUser, 0700);
  const auto handle = AccountTrash::trashFolder(fs(), home, root / "no-such-disk", kRoot, kUser, true);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->path(), home + "/.Trash");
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
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }

  Trash trash(bool create, std::uint32_t user = kUser) {
    return AccountTrash::trashFolder(fs(), home, disk, kRoot, user, create);
  }
  std::string trashes() const { return disk + "/.Trashes"; }
  std::string accountFolder() const { return disk + "/.Trashes/" + std::to_string(kUser); }
};

TEST_F(VolumeTrashTest, CreateMakesTrashesForTheTrustedOwnerAndAPrivateFolderForTheAccount) {
  const auto handle = trash(true);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->path(), accountFolder());
  const auto shared = factsOf(trashes());
  ASSERT_TRUE(shared.has_value());
  EXPECT_TRUE(shared->folder);
  EXPECT_EQ(shared->owner, kRoot);
  EXPECT_EQ(shared->mode, 01311u);
  const auto own = factsOf(accountFolder());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->owner, kUser);
  EXPECT_EQ(own->mode, 0700u);

  // Found again, with or without the create flag.
  EXPECT_TRUE(trash(false).has_value());
  EXPECT_TRUE(trash(true).has_value());
}

TEST_F(VolumeTrashTest, WithoutCreateNothingIsMade) {
  EXPECT_EQ(trash(false), std::unexpected(Absence::missing));
  EXPECT_FALSE(factsOf(trashes()).has_value());
  makeOwnedFolder(trashes(), kRoot, 01311);
  EXPECT_EQ(trash(false), std::unexpected(Absence::missing));
  EXPECT_FALSE(factsOf(accountFolder()).has_value());
}

TEST_F(VolumeTrashTest, AnExistingTrashesIsJudgedByItsOwnerAndWhoMayWriteInIt) {
  struct Case {
    const char* label;
    std::uint32_t owner;
    mode_t mode;
    std::optional<Absence> absence;
  };
  const Case cases[] = {
      {"others may write without the sticky bit", kRoot, 0777, Absence::sharedFolderUnsafe},
      {"the group may write without the sticky bit", kRoot, 0775, Absence::sharedFolderUnsafe},
      {"others may write with the sticky bit", kRoot, 01777, std::nullopt},
      {"only the owner may write", kRoot, 0755, std::nullopt},
      {"owned by an account", kUser, 01311, Absence::ownedByAnother},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(trashes());
    makeOwnedFolder(trashes(), c.owner, c.mode);
    const auto found = trash(true);
    EXPECT_EQ(found.has_value(), !c.absence);
    if (c.absence) {
      EXPECT_EQ(found.error(), *c.absence);
    }
    EXPECT_EQ(factsOf(accountFolder()).has_value(), !c.absence);
    const auto after = factsOf(trashes());
    EXPECT_EQ(after->owner, c.owner);  // never repaired
    EXPECT_EQ(after->mode, static_cast<unsigned>(c.mode));
  }
}

TEST_F(VolumeTrashTest, AnAccountFolderOwnedBySomeoneElseIsRefusedAndLeftAsItIs) {
  makeOwnedFolder(trashes(), kRoot, 01311);
  makeOwnedFolder(accountFolder(), kOtherUser, 0755);
  EXPECT_EQ(trash(true), std::unexpected(Absence::ownedByAnother));
  const auto after = factsOf(accountFolder());
  EXPECT_EQ(after->owner, kOtherUser);
  EXPECT_EQ(after->mode, 0755u);
}

TEST_F(VolumeTrashTest, LinksInTheVolumeTrashAreNeverFollowed) {
  makeOwnedFolder(root / "fake", kRoot, 01311);
  std::filesystem::create_directory_symlink(root / "fake", trashes());
  EXPECT_EQ(trash(true), std::unexpected(Absence::notAFolder));
  EXPECT_FALSE(factsOf(root / "fake/501").has_value());

  std::filesystem::remove(trashes());
  makeOwnedFolder(trashes(), kRoot, 01311);
  makeOwnedFolder(root / "mine", kUser, 0700);
  std::filesystem::create_directory_symlink(root / "mine", accountFolder());
  EXPECT_EQ(trash(true), std::unexpected(Absence::notAFolder));
}

TEST_F(VolumeTrashTest, MountPointAndSameDeviceSeeTheSecondVolume) {
  makeOwnedFolder(disk + "/inside", kRoot, 0755);
  EXPECT_EQ(AccountTrash::mountPoint(*fs(), disk + "/inside"), std::optional<std::string>(disk));
  EXPECT_EQ(AccountTrash::mountPoint(*fs(), disk + "/missing"), std::nullopt);
  const auto open = [](const std::string& path) { return DirectoryHandle::openPath(fs(), path).value(); };
  EXPECT_EQ(AccountTrash::sameDevice(*open(disk + "/inside"), *open(disk)), std::optional<bool>(true));
  EXPECT_EQ(AccountTrash::sameDevice(*open(home), *open(disk)), std::optional<bool>(false));
}

// Asked of the file system handed in, every time: no call answers with what an earlier
// call's file system said.
class NoMounts final : public platform::ForwardingFileSystem {
 public:
  NoMounts() : ForwardingFileSystem(platform::linuxFileSystem()) {}
  std::optional<std::string> mountPoint(const std::string&) override { return std::nullopt; }
};

TEST(AccountTrashTest, SystemDiskIsTheDataFoldersVolumeAsTheGivenFileSystemTellsIt) {
  const std::string disk = AccountTrash::systemDisk(*fs());
  NoMounts noMounts;
  EXPECT_EQ(AccountTrash::systemDisk(noMounts), "/");
  EXPECT_EQ(AccountTrash::systemDisk(*fs()), disk);
  EXPECT_TRUE(disk.starts_with("/"));
  EXPECT_EQ(disk, AccountTrash::mountPoint(*fs(), "/private/var/db").value_or("/"));
}

}  // namespace
}  // namespace vantle
