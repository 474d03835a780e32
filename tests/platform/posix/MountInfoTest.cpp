/*
 * Feeds a hand-written mount table to the parser and checks the fields it yields, then reads the
 * live table of the running process.
 */
#include "platform/posix/MountInfo.h"

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

TEST(MountInfoTest, ParsesFieldsOptionalTagsAndEscapes) {
  const std::string table =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
      "40 27 0:45 /sub /Volumes/My\\040Disk ro,nosuid - tmpfs my\\040source ro\n"
      "garbage line\n"
      "41 27 x:y / /bad rw - ext4 /dev/x rw\n";
  // Five lines give three mounts: the line without fields and the one whose device is "x:y"
  // instead of two numbers are skipped, and parsing goes on.
  const std::vector<Mount> mounts = MountInfo::parse(table);
  ASSERT_EQ(mounts.size(), 3u);

  EXPECT_EQ(mounts[0].mountPoint, "/proc");
  EXPECT_EQ(mounts[0].fileSystemType, "proc");
  EXPECT_FALSE(mounts[0].readOnly());

  EXPECT_EQ(mounts[1].major, 254u);
  EXPECT_EQ(mounts[1].minor, 0u);
  EXPECT_EQ(mounts[1].fileSystemType, "ext4");  // after the optional tags
  EXPECT_EQ(mounts[1].source, "/dev/vda");

  EXPECT_EQ(mounts[2].root, "/sub");
  // The table holds a backslash and octal 040, which is 32, the space character.
  EXPECT_EQ(mounts[2].mountPoint, "/Volumes/My Disk");
  EXPECT_EQ(mounts[2].source, "my source");
  EXPECT_TRUE(mounts[2].readOnly());
}

TEST(MountInfoTest, ReadsThisProcesssTable) {
  const auto mounts = MountInfo::read();
  ASSERT_TRUE(mounts.has_value());
  bool root = false;
  for (const Mount& m : *mounts) root = root || m.mountPoint == "/";
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace vantle::platform
