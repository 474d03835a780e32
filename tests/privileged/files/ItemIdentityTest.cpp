/*
 * Tests that an ItemIdentity is made of device, inode and birth time, and that equality and
 * hashing use them so that a reused inode number isn't taken for the old item. Identities are
 * built by hand, from a filled-in FileStatus, and from real paths in a temporary folder.
 */
#include "privileged/files/ItemIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

TEST(ItemIdentityTest, IdentitiesDifferingOnlyInBirthAreDifferentItems) {
  const ItemIdentity first{7, 42, 1'000};
  const ItemIdentity reused{7, 42, 2'000};  // same inode number, taken again after a deletion
  EXPECT_NE(first, reused);
  std::unordered_set<ItemIdentity> set{first, reused};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(first, (ItemIdentity{7, 42, 1'000}));
}

TEST(ItemIdentityTest, BirthIsNanosecondsSince1970WrappingOnOverflow) {
  platform::FileStatus status;
  status.device = -3;
  status.inode = 99;
  status.birthSeconds = 1'700'000'000;
  status.birthNanoseconds = 123;
  // The seconds are scaled by 1'000'000'000 and the nanoseconds added, which gives the trailing
  // 123; the negative device is kept as it is.
  EXPECT_EQ(ItemIdentity::fromStatus(status), (ItemIdentity{-3, 99, 1'700'000'000'000'000'123}));

  status.birthSeconds = 10'000'000'000;  // past 2262: wraps instead of overflowing
  status.birthNanoseconds = 0;
  // The product 10^19 fits in 64 unsigned bits but exceeds the signed maximum of about 9.22 *
  // 10^18, so the cast gives 10^19 - 2^64, a negative birth.
  EXPECT_EQ(ItemIdentity::fromStatus(status).birth,
            static_cast<std::int64_t>(10'000'000'000ULL * 1'000'000'000ULL));
}

TEST(ItemIdentityTest, OfPathDescribesALinkItselfAndIsStable) {
  testing::TemporaryFolder folder;
  folder.writeFile("file", "x");
  folder.makeLink("link", folder / "file");

  const auto file = ItemIdentity::ofPath(platform::linuxFileSystem(), folder / "file");
  const auto link = ItemIdentity::ofPath(platform::linuxFileSystem(), folder / "link");
  ASSERT_TRUE(file && link);
  EXPECT_NE(*file, *link);
  EXPECT_EQ(ItemIdentity::ofPath(platform::linuxFileSystem(), folder / "file"), file);
  EXPECT_EQ(ItemIdentity::ofPath(platform::linuxFileSystem(), folder / "missing"), std::nullopt);

  // Renaming keeps the identity; replacing the file does not.
  std::filesystem::rename(folder / "file", folder / "renamed");
  EXPECT_EQ(ItemIdentity::ofPath(platform::linuxFileSystem(), folder / "renamed"), file);
}

}  // namespace
}  // namespace vantle
