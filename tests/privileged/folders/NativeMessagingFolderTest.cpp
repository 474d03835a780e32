/*
 * Pins the two fixed lists of browser manifest folders, per account and machine-wide, by size, by
 * their end rows and by which rows name a second reader.
 */
#include "privileged/folders/NativeMessagingFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(NativeMessagingFolderTest, ElevenFoldersPerAccountAndFiveForTheMachine) {
  const auto& user = NativeMessagingFolder::userHostFolders();
  const auto& machine = NativeMessagingFolder::machineHostFolders();
  // Fatal checks, because front() and back() below are undefined on an empty list.
  ASSERT_EQ(user.size(), 11u);
  ASSERT_EQ(machine.size(), 5u);
  EXPECT_EQ(user.front(), NativeMessagingFolder("Application Support/Google/Chrome/NativeMessagingHosts",
                                                {"com.brave.Browser"}));
  EXPECT_EQ(user.back().path, "Application Support/Microsoft Edge Canary/NativeMessagingHosts");
  EXPECT_EQ(machine.front(), NativeMessagingFolder("Google/Chrome/NativeMessagingHosts", {"com.brave.Browser"}));
  EXPECT_EQ(machine.back().path, "Microsoft/Edge/NativeMessagingHosts");
  // Only Chrome's own folders are read by another browser too.
  for (std::size_t i = 1; i < user.size(); ++i) EXPECT_TRUE(user[i].alsoReadBy.empty()) << user[i].path;
  // Row 0 is left out here: it was compared whole above, reader included.
  for (std::size_t i = 1; i < machine.size(); ++i) EXPECT_TRUE(machine[i].alsoReadBy.empty()) << machine[i].path;
}

}  // namespace
}  // namespace vantle
