/*
 * Exercises the clean-up of a temporary tree after a test has closed folders by mode, frozen items
 * by attribute or linked to places outside. Each test keeps the folder under test in an optional,
 * so that reset() runs the destructor while the test can still look at the path. Where the
 * restored state itself matters, makeRemovable() is called first and checked, since the removal
 * leaves nothing to inspect; the destructor then runs it again.
 */
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vantle::testing {
namespace {

// The item's attribute flags, or none where they cannot be read.
std::optional<int> attributes(const std::string& path) {
  // A link fails to open here and gives none, and O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int flags = 0;
  const bool read = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return read ? std::optional(flags) : std::nullopt;
}

// 0, or the errno that kept the flags from being added (no privilege, no support).
int addAttributes(const std::string& path, int added) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) error = errno;
  // FS_IOC_SETFLAGS replaces the whole set, so the new bits are joined to those just read; after a
  // failed read nothing is written.
  flags |= added;
  if (error == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  ::close(fd);
  return error;
}

// The mode of a link itself, not of its target; 0 also stands for an item that cannot be examined.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Only ENOENT counts, so a path hidden by a closed parent is not taken for a removed one.
bool gone(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

TEST(TemporaryFolderTest, FoldersATestClosedAreOpenedAgainAndRemoved) {
  std::optional<TemporaryFolder> folder(std::in_place);
  const std::string path = folder->path();
  folder->makeFolder("readOnly/inner");
  folder->writeFile("readOnly/inner/file", "x");
  folder->writeFile("readOnly/file", "x");
  ::chmod((*folder / "readOnly/inner").c_str(), 0);
  ::chmod((*folder / "readOnly").c_str(), 0555);
  ::chmod(path.c_str(), 0500);

  folder->makeRemovable();
  for (const std::string& closed : {path, *folder / "readOnly", *folder / "readOnly/inner"}) {
    EXPECT_EQ(modeOf(closed) & S_IRWXU, S_IRWXU) << closed;
  }
  // 0555 | 0700 gives 0755, whose group and other bits are still 055.
  EXPECT_EQ(modeOf(*folder / "readOnly") & 077, 055u) << "only the owner's bits are given back";

  folder.reset();
  EXPECT_TRUE(gone(path));
}

TEST(TemporaryFolderTest, ImmutableAndAppendOnlyItemsAreReleasedAndRemoved) {
  std::optional<TemporaryFolder> folder(std::in_place);
  const std::string path = folder->path();
  const std::string immutable = folder->writeFile("immutable", "x");
  const std::string appendOnly = folder->writeFile("appendOnly", "x");
  const std::string frozen = folder->makeFolder("frozen");
  folder->writeFile("frozen/file", "x");
  ::chmod(frozen.c_str(), 0500);

  // The mode was set before this, because an immutable folder refuses chmod.
  if (const int error = addAttributes(immutable, FS_IMMUTABLE_FL); error != 0) {
    GTEST_SKIP() << "this file system or account cannot make a file immutable: " << std::strerror(error);
  }
  ASSERT_EQ(addAttributes(appendOnly, FS_APPEND_FL), 0);
  ASSERT_EQ(addAttributes(frozen, FS_IMMUTABLE_FL), 0);
  ASSERT_NE(::unlink(immutable.c_str()), 0) << "the fixture holds";

  folder->makeRemovable();
  for (const std::string& item : {immutable, appendOnly, frozen}) {
    // -1 has every bit set, so attributes that cannot be read fail the check.
    EXPECT_EQ(attributes(item).value_or(-1) & (FS_IMMUTABLE_FL | FS_APPEND_FL), 0) << item;
  }
  EXPECT_EQ(modeOf(frozen) & S_IRWXU, S_IRWXU) << "an immutable folder's mode is given back once it is released";

  folder.reset();
  EXPECT_TRUE(gone(path));
}

TEST(TemporaryFolderTest, LinksOutOfTheTreeAreNotFollowed) {
  const TemporaryFolder outside;  // removed last, by the same means
  const std::string closedFolder = outside.makeFolder("closed", 0500);
  const std::string lockedFile = outside.writeFile("locked", "x");
  const bool immutable = addAttributes(lockedFile, FS_IMMUTABLE_FL) == 0;

  std::optional<TemporaryFolder> folder(std::in_place);
  const std::string path = folder->path();
  folder->makeLink("toFolder", closedFolder);
  folder->makeLink("toFile", lockedFile);
  folder.reset();

  EXPECT_TRUE(gone(path));
  // Following the link would have made this 0700.
  EXPECT_EQ(modeOf(closedFolder), 0500u);
  if (immutable) {
    EXPECT_NE(attributes(lockedFile).value_or(0) & FS_IMMUTABLE_FL, 0) << "a linked file outside keeps its attribute";
  }
}

}  // namespace
}  // namespace vantle::testing
