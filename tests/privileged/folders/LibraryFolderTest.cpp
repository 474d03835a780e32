#include "privileged/folders/LibraryFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace vantle {
namespace {

TEST(LibraryFolderTest, FortyThreeCasesInDeclarationOrderWithDistinctPaths) {
  const auto& all = LibraryFolders::allCases();
  ASSERT_EQ(all.size(), 43u);
  EXPECT_EQ(all.front(), LibraryFolder::applicationSupport);
  EXPECT_EQ(all.back(), LibraryFolder::contactsPlugIns);
  std::set<std::string_view> paths;
  for (const LibraryFolder folder : all) {
    const std::string_view path = rawValue(folder);
    EXPECT_FALSE(path.empty() || path.front() == '/' || path.back() == '/') << path;
    paths.insert(path);
    EXPECT_EQ(LibraryFolders::fromRawValue(path), folder) << path;
  }
  EXPECT_EQ(paths.size(), 43u);
  const std::unordered_set<LibraryFolder> hashed(all.begin(), all.end());
  EXPECT_EQ(hashed.size(), 43u);
}

TEST(LibraryFolderTest, CreationTakesTheExactRelativePathOnly) {
  const struct {
    const char* text;
    std::optional<LibraryFolder> folder;
  } cases[] = {
      {"Caches", LibraryFolder::caches},
      {"Preferences/ByHost", LibraryFolder::preferencesByHost},
      {"Application Support/Mail/Plug-ins/Bundles", LibraryFolder::mailPlugInCopies},
      {"caches", std::nullopt},
      {"Caches/", std::nullopt},
      {"/Library/Caches", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(LibraryFolders::fromRawValue(row.text), row.folder) << row.text;
}

TEST(LibraryFolderTest, TheThreeListsAreTheTablesGroups) {
  const auto paths = [](const auto& list) {
    std::vector<std::string> out;
    for (const LibraryFolder folder : list) out.emplace_back(rawValue(folder));
    return out;
  };
  EXPECT_EQ(paths(LibraryFolders::userFolders()),
            (std::vector<std::string>{"Application Support", "Application Scripts", "Caches", "Containers",
                                      "Group Containers", "Preferences", "Preferences/ByHost",
                                      "Saved Application State",
                                      "Application Support/com.apple.sharedfilelist/"
                                      "com.apple.LSSharedFileList.ApplicationRecentDocuments",
                                      "Logs", "HTTPStorages", "WebKit", "Cookies", "LaunchAgents", "Frameworks"}));
  EXPECT_EQ(paths(LibraryFolders::machineFolders()),
            (std::vector<std::string>{"Application Support", "Caches", "Preferences", "Logs", "LaunchAgents",
                                      "LaunchDaemons", "PrivilegedHelperTools", "StartupItems"}));
  const auto plugIns = LibraryFolders::plugInFolders();
  ASSERT_EQ(plugIns.size(), 25u);
  EXPECT_EQ(plugIns.front(), LibraryFolder::audioUnits);
  EXPECT_EQ(plugIns.back(), LibraryFolder::contactsPlugIns);
  for (std::size_t i = 1; i < plugIns.size(); ++i) EXPECT_LT(plugIns[i - 1], plugIns[i]);
}

TEST(LibraryFolderTest, OnlyMailsCopyFoldersHoldCopiesAndTheyNestInApplicationSupport) {
  for (const LibraryFolder folder : LibraryFolders::allCases()) {
    const bool copies =
        folder == LibraryFolder::mailPlugInCopies || folder == LibraryFolder::mailCopiesOfTheMacsPlugIns;
    EXPECT_EQ(holdsCopies(folder), copies) << rawValue(folder);
  }
  const std::string_view support = rawValue(LibraryFolder::applicationSupport);
  const std::string_view copies = rawValue(LibraryFolder::mailPlugInCopies);
  EXPECT_TRUE(copies.starts_with(std::string(support) + "/"));
  EXPECT_TRUE(rawValue(LibraryFolder::mailCopiesOfTheMacsPlugIns).starts_with(std::string(copies) + "/"));
  EXPECT_TRUE(rawValue(LibraryFolder::recentDocuments).starts_with(std::string(support) + "/"));
}

}  // namespace
}  // namespace vantle
