/*
 * Pins the exact contents and order of the list from CommandFolders::linkFolders(), so a folder
 * added, dropped or moved there needs the same edit here.
 */
#include "privileged/folders/CommandFolders.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(CommandFoldersTest, ThePolicysLinkFoldersInOrder) {
  const auto& folders = CommandFolders::linkFolders();
  // Copying into strings lets one comparison cover length, order and text.
  EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.end()),
            (std::vector<std::string>{"/usr/local/bin", "/usr/local/sbin", "/opt/local/bin", "/opt/local/sbin",
                                      "/usr/local/share/zsh/site-functions",
                                      "/usr/local/share/fish/vendor_completions.d",
                                      "/usr/local/etc/bash_completion.d", "/usr/local/share/pwsh/completions"}));
}

}  // namespace
}  // namespace vantle
