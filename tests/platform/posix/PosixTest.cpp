/*
 * Exercises the thin layer over the system calls against real files, folders, links, pipes and
 * /proc. Most tests fill a temporary folder, open it with openSearchOnly and reach the entries by
 * name through that descriptor; others go by path. Results are compared with what the C library,
 * std::filesystem or a second call reports for the same item. Failures are checked by their errno
 * value, since callers tell the cases apart by it.
 */
#include "platform/posix/Posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/RealPathCases.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

TEST(PosixTest, DescriptorsAreCloseOnExec) {
  testing::TemporaryFolder folder;
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  // O_CLOEXEC is not among the flags given, so openAt has to add it.
  auto child = Posix::openAt(fd->borrow(), ".", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(::fcntl(child->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(PosixTest, ExclusiveRenameNeverReplaces) {
  testing::TemporaryFolder folder;
  folder.writeFile("a", "first");
  folder.writeFile("b", "second");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  auto refused = Posix::renameExclusive(fd->borrow(), "a", fd->borrow(), "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), EEXIST);
  // "second" has six bytes and "first" five, so the size shows that the refused rename left "b" as
  // it was.
  EXPECT_EQ(std::filesystem::file_size(folder / "b"), 6u);

  EXPECT_TRUE(Posix::renameExclusive(fd->borrow(), "a", fd->borrow(), "c").has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "c"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a"));
}

TEST(PosixTest, StatusReadsTheSameBirthOnEveryCallAndTellsLinksApart) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "x");
  folder.makeLink("link", folder / "file");

  auto first = Posix::statPath(folder / "file", Follow::no);
  auto second = Posix::statPath(folder / "file", Follow::no);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->birthSeconds, second->birthSeconds);
  EXPECT_EQ(first->birthNanoseconds, second->birthNanoseconds);

  auto link = Posix::statPath(folder / "link", Follow::no);
  // The same path is asked twice: without following it describes the link, with following the file
  // it points to, whose inode must match the first reading.
  auto target = Posix::statPath(folder / "link", Follow::yes);
  ASSERT_TRUE(link && target);
  EXPECT_TRUE(S_ISLNK(link->mode));
  EXPECT_EQ(target->inode, first->inode);

  auto fd = Posix::open(folder / "file", O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  auto viaFd = Posix::statFd(fd->borrow());
  ASSERT_TRUE(viaFd.has_value());
  EXPECT_EQ(viaFd->inode, first->inode);
  EXPECT_EQ(viaFd->size, 1);
}

TEST(PosixTest, StoredNameComesWithTheEntrysOwnDeviceAndInode) {
  testing::TemporaryFolder folder;
  folder.writeFile("Item", "x");
  folder.makeLink("link", folder / "Item");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  const auto item = Posix::storedName(fd->borrow(), "Item");
  const auto itemStatus = Posix::statPath(folder / "Item", Follow::no);
  ASSERT_TRUE(item && itemStatus);
  EXPECT_EQ(item->name, "Item");
  EXPECT_EQ(item->inode, itemStatus->inode);
  EXPECT_EQ(item->device, itemStatus->device);

  const auto link = Posix::storedName(fd->borrow(), "link");
  ASSERT_TRUE(link.has_value());
  EXPECT_NE(link->inode, item->inode);  // the link itself, not its target
  // Differs from the stored "Item" in case alone, and must not be taken for it.
  EXPECT_FALSE(Posix::storedName(fd->borrow(), "item").has_value());
}

TEST(PosixTest, RealPathAnswersAsTheCLibraryDoes) {
  testing::TemporaryFolder folder;
  std::vector<std::string> paths = testing::realPathCases(folder);

  // Texts the kernel names by the object they reach: a removed folder, a file removed from
  // one of its two names, something with no path at all.
  folder.makeFolder("removed");
  // The open descriptor keeps the removed folder alive, so its entry under /proc/self/fd still
  // resolves, to a text the kernel ends with " (deleted)".
  auto removed = Posix::openSearchOnly(folder / "removed");
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(::rmdir((folder / "removed").c_str()), 0);
  folder.writeFile("twice", "x");
  auto twice = Posix::open(folder / "twice", O_RDONLY);
  ASSERT_TRUE(twice.has_value());
  ASSERT_EQ(::link((folder / "twice").c_str(), (folder / "other").c_str()), 0);
  // The file lives on as "other", but the kernel still names the descriptor by the name it was
  // opened with, now marked as deleted.
  ASSERT_EQ(::unlink((folder / "twice").c_str()), 0);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // Owning both ends closes them even when an assertion returns early. They stay open while the
  // paths below are resolved, since /proc/self/fd lists open descriptors alone.
  const UniqueFd reading(pipe[0]), writing(pipe[1]);
  for (int fd : {removed->get(), twice->get(), reading.get()}) {
    paths.push_back("/proc/self/fd/" + std::to_string(fd));
    // A trailing slash demands a folder, so the same descriptor can get a different answer with
    // it.
    paths.push_back("/proc/self/fd/" + std::to_string(fd) + "/");
  }
  const auto posix = [](const std::string& path) { return Posix::realPath(path); };
  testing::expectTheLibrarysAnswers(paths, posix);

  // A name the kernel marks removed that really is there.
  folder.writeFile("twice (deleted)", "x");
  // The kernel's text for the descriptor now equals the path of an existing, different file, so
  // the text alone cannot tell whether the name was removed.
  testing::expectTheLibrarysAnswers({"/proc/self/fd/" + std::to_string(twice->get())}, posix);
}

TEST(PosixTest, CurrentPathFollowsTheFolderWhenItIsRenamed) {
  testing::TemporaryFolder folder;
  folder.makeFolder("before");
  auto fd = Posix::openSearchOnly(folder / "before");
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(Posix::currentPath(fd->borrow()), folder / "before");
  std::filesystem::rename(folder / "before", folder / "after");
  // The descriptor was not reopened: the path is looked up anew from the open folder, not
  // remembered from the time of opening.
  EXPECT_EQ(Posix::currentPath(fd->borrow()), folder / "after");
}

TEST(PosixTest, MountPointIsTheLongestMountOnTheItemsDevice) {
  EXPECT_EQ(Posix::mountPoint("/proc/self/status"), "/proc");
  EXPECT_EQ(Posix::mountPoint("/"), "/");
  EXPECT_FALSE(Posix::mountPoint("/no/such/item").has_value());
}

TEST(PosixTest, VirtualFileSystemsHaveNoVolumeUuid) {
  auto proc = Posix::openSearchOnly("/proc");
  ASSERT_TRUE(proc.has_value());
  EXPECT_FALSE(Posix::volumeUuid(proc->borrow()).has_value());
  // An invalid descriptor ends in an error result like any other failure.
  EXPECT_FALSE(Posix::volumeUuid(BorrowedFd(-1)).has_value());
}

TEST(PosixTest, ListingStopsPastTheLimit) {
  testing::TemporaryFolder folder;
  for (int i = 0; i < 5; ++i) folder.writeFile("f" + std::to_string(i), "");
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  // The limit is inclusive: five entries at limit 5 are complete, while limit 4 gives tooMany.
  auto all = Posix::listFolder(fd->borrow(), ".", 5);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->outcome, ListOutcome::complete);
  EXPECT_EQ(all->entries.size(), 5u);

  auto cut = Posix::listFolder(fd->borrow(), ".", 4);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->outcome, ListOutcome::tooMany);
  // Going past the limit is a successful result with its own outcome, and no partial list comes
  // with it, so callers must look at the outcome before the entries.
  EXPECT_TRUE(cut->entries.empty());

  // Made after the two counts above, which it would otherwise raise to six. It points to the
  // folder itself, so ELOOP comes from refusing the link and not from a bad target.
  folder.makeLink("link", folder.path());
  auto viaLink = Posix::listFolder(fd->borrow(), "link", 100);
  ASSERT_FALSE(viaLink.has_value());
  EXPECT_EQ(viaLink.error().code(), ELOOP);
}

// More records than one read of the folder returns: every entry comes once, with its type.
TEST(PosixTest, ListingReadsAFolderLargerThanOneReadWhole) {
  testing::TemporaryFolder folder;
  std::set<std::string> written;
  for (int i = 0; i < 400; ++i) {
    // The long tail makes the names alone take over 80,000 bytes (400 times at least 201), and the
    // number in front keeps them distinct.
    const std::string name = std::to_string(i) + std::string(200, 'n');
    if (i % 2 == 0) {
      folder.writeFile(name, "");
    } else {
      folder.makeFolder(name);
    }
    written.insert(name);
  }
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());
  auto listing = Posix::listFolder(fd->borrow(), ".", 1000);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->outcome, ListOutcome::complete);
  std::set<std::string> listed;
  for (const FolderEntry& entry : listing->entries) {
    // insert reports false for a name already seen, which catches an entry returned twice at the
    // seam between two reads.
    EXPECT_TRUE(listed.insert(entry.name).second) << entry.name;
    // stoi stops at the first "n": a name starting "12n" gives 12, which is even and so was
    // written as a file.
    const bool even = std::stoi(entry.name) % 2 == 0;
    EXPECT_EQ(entry.type, even ? DT_REG : DT_DIR) << entry.name;
  }
  EXPECT_EQ(listed, written);
}

TEST(PosixTest, RandomUuidsAreVersionFourInUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = Posix::randomUuid();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t k = 0; k < text.size(); ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
      const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      // isxdigit accepts lower case as well, hence the extra islower test.
      EXPECT_TRUE(dash ? text[k] == '-' : std::isxdigit(static_cast<unsigned char>(text[k])) && !std::islower(text[k]))
          << text;
    }
    uuid_t parsed;
    ASSERT_EQ(::uuid_parse(text.c_str(), parsed), 0) << text;
    EXPECT_EQ(::uuid_type(parsed), UUID_TYPE_DCE_RANDOM) << text;
    EXPECT_EQ(::uuid_variant(parsed), UUID_VARIANT_DCE) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

// Builds the string from the byte range, so zero bytes inside the file do not cut it short.
std::string text(const WholeFile& file) { return {file.bytes.begin(), file.bytes.end()}; }

TEST(PosixTest, ReadWholeReadsUpToTheLimitAndTellsWhyItDoesNot) {
  testing::TemporaryFolder folder;
  folder.writeFile("ten", "0123456789");
  folder.makeFolder("folder");
  folder.makeLink("link", folder / "ten");
  // A plain read-only open of a FIFO blocks until a writer comes, so a wrong way of opening would
  // hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  auto fd = Posix::openSearchOnly(folder.path());
  ASSERT_TRUE(fd.has_value());

  // Ten bytes at limit 10 pass; the first refused row reads the same file at limit 9 and gets
  // EFBIG.
  const auto ten = Posix::readWholeAt(fd->borrow(), "ten", 10, Follow::no);
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(text(*ten), "0123456789");
  EXPECT_EQ(ten->status.size, 10);
  const struct {
    const char* label;
    const char* name;
    std::size_t limit;
    Follow follow;
    int error;
  } refused[] = {
      {"one byte over", "ten", 9, Follow::no, EFBIG},
      {"a folder", "folder", 100, Follow::no, EINVAL},
      {"a FIFO, without waiting for a writer", "fifo", 100, Follow::no, EINVAL},
      {"a link not followed", "link", 100, Follow::no, ELOOP},
      {"missing", "missing", 100, Follow::no, ENOENT},
  };
  for (const auto& row : refused) {
    const auto read = Posix::readWholeAt(fd->borrow(), row.name, row.limit, row.follow);
    ASSERT_FALSE(read.has_value()) << row.label;
    EXPECT_EQ(read.error().code(), row.error) << row.label;
  }
  EXPECT_EQ(text(Posix::readWholeAt(fd->borrow(), "link", 10, Follow::yes).value()), "0123456789");
  // The device never ends. EINVAL, not EFBIG, shows it is refused for its kind and not after
  // reading up to the limit.
  EXPECT_EQ(Posix::readWholeAt(workingFolder(), "/dev/zero", 100, Follow::yes).error().code(), EINVAL);

  // The explicit length keeps the zero byte and what follows; without it the string would end
  // after "a".
  const std::string bytes("a\0b\xFF", 4);
  folder.writeFile("binary", bytes);
  folder.writeFile("empty", "");
  EXPECT_EQ(text(Posix::readWholeAt(fd->borrow(), "binary", 4, Follow::no).value()), bytes);
  EXPECT_EQ(text(Posix::readWholeAt(fd->borrow(), "empty", 0, Follow::no).value()), "");
}

// The buffer follows what the file holds: a huge limit costs nothing, and files under
// /proc that say they hold nothing are read to their end.
TEST(PosixTest, ReadWholeSizesItsBufferByTheFileNotTheLimit) {
  testing::TemporaryFolder folder;
  folder.writeFile("small", "abc");
  // With the largest size_t as limit, a buffer sized by it could not be allocated, and adding one
  // to it would wrap to zero.
  const auto small = Posix::readWholeAt(workingFolder(), folder / "small", SIZE_MAX, Follow::no);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(text(*small), "abc");
  EXPECT_LT(small->bytes.capacity(), 1u << 20);

  const auto mounts = Posix::readWholeAt(workingFolder(), "/proc/self/mountinfo", 1 << 24, Follow::yes);
  ASSERT_TRUE(mounts.has_value());
  // The status says 0 while the content is not empty, so the reported size cannot serve as the end
  // of the file.
  EXPECT_EQ(mounts->status.size, 0);
  EXPECT_NE(text(*mounts).find(" / "), std::string::npos);

  // Past one growth of the buffer, and cut at the limit.
  folder.writeFile("large", std::string(100000, 'x'));
  EXPECT_EQ(Posix::readWholeAt(workingFolder(), folder / "large", 100000, Follow::no)->bytes.size(), 100000u);
  EXPECT_EQ(Posix::readWholeAt(workingFolder(), folder / "large", 99999, Follow::no).error().code(), EFBIG);
}

// Memory handed in is read over whatever it held, its allocation kept when large enough;
// what is left of it past the file's end never shows, nor does a file grow into it.
TEST(PosixTest, ReadWholeReadsIntoMemoryHandedInWhateverItHeld) {
  testing::TemporaryFolder folder;
  folder.writeFile("ten", "0123456789");
  folder.writeFile("empty", "");
  folder.writeFile("large", std::string(100000, 'y'));
  // Not const, because each row's memory is moved into the call; a const row would be copied
  // instead and its allocation lost.
  struct {
    const char* label;
    const char* name;
    std::size_t limit;
    std::vector<std::uint8_t> memory;
    std::optional<std::string> read;  // absent: EFBIG
  } rows[] = {
      {"larger memory full of other bytes", "ten", 10, std::vector<std::uint8_t>(5000, 'z'), "0123456789"},
      {"smaller memory", "ten", 10, std::vector<std::uint8_t>(3, 'z'), "0123456789"},
      {"memory with room but no size", "ten", 10, [] { std::vector<std::uint8_t> m; m.reserve(64); return m; }(),
       "0123456789"},
      {"an empty file into full memory", "empty", 10, std::vector<std::uint8_t>(100, 'z'), ""},
      {"a file past the limit, memory larger than both", "ten", 9, std::vector<std::uint8_t>(5000, 'z'), std::nullopt},
      {"past one growth of smaller memory", "large", 100000, std::vector<std::uint8_t>(10, 'z'),
       std::string(100000, 'y')},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Has to be taken before the move below, which leaves the row's vector without its allocation.
    const auto capacity = row.memory.capacity();
    const auto read =
        Posix::readWholeAt(workingFolder(), folder / row.name, row.limit, Follow::no, std::move(row.memory));
    if (!row.read) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code(), EFBIG);
      continue;
    }
    ASSERT_TRUE(read.has_value());
    // The old "z" bytes would show up here if the vector kept its former size: 5000 must shrink to
    // 10, and 100 to 0 for the empty file.
    EXPECT_EQ(text(*read), *row.read);
    // Keeping the allocation is demanded where it has room beyond the content: 5000 or 64 for ten
    // bytes must stay, 3 for ten bytes may be replaced.
    if (capacity > row.read->size()) {
      EXPECT_EQ(read->bytes.capacity(), capacity);
    }
  }
}

TEST(PosixTest, ModeAndOwnerChangeThroughASearchOnlyDescriptor) {
  testing::TemporaryFolder folder;
  folder.makeFolder("inner", 0700);
  auto fd = Posix::openSearchOnly(folder / "inner");
  ASSERT_TRUE(fd.has_value());
  // 01311 is the sticky bit, write and search for the owner, and search for group and others. It
  // takes away the owner's read permission.
  ASSERT_TRUE(Posix::changeMode(fd->borrow(), 01311).has_value());
  // A group of -1 leaves the group unchanged. Giving a folder to another user needs privilege, so
  // this test has to run with it.
  ASSERT_TRUE(Posix::changeOwner(fd->borrow(), 4242, static_cast<gid_t>(-1)).has_value());
  struct stat s {};
  ASSERT_EQ(::lstat((folder / "inner").c_str(), &s), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(s.st_mode & 07777, 01311u);
  EXPECT_EQ(s.st_uid, 4242u);
}

}  // namespace
}  // namespace vantle::platform
