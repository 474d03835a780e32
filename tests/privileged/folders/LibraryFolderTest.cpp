/*
 * Checks the LibraryFolder cases and the lists built from them against one table written out by
 * hand. Each row gives a case, its relative path and a bit mask of the lists that hold it. The
 * tests walk the table to check the order of all cases, the conversion to and from path text, and
 * the user, machine and plug-in lists. A new, moved or renamed case therefore needs its row
 * changed at the same position. The last test checks which cases hold copies and how some folders
 * nest.
 */
#include "privileged/folders/LibraryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tests/support/SameEntries.h"

namespace vantle {
namespace {

// Which of the three lists hold a case.
enum Lists : unsigned { user = 1, machine = 2, plugIn = 4 };

// One expected case. The label is only for failure messages, and lists combines the flags above:
// user | machine is 3, which puts the case in both of those lists.
struct Row {
  std::string_view label;
  LibraryFolder folder;
  std::string_view path;
  unsigned lists;
};

// Every case in declaration order, with its path relative to a Library folder and the
// lists that hold it, as macOS names the folders.
constexpr Row folderTable[] = {
    {"applicationSupport", LibraryFolder::applicationSupport, "Application Support", user | machine},
    {"applicationScripts", LibraryFolder::applicationScripts, "Application Scripts", user},
    {"caches", LibraryFolder::caches, "Caches", user | machine},
    {"containers", LibraryFolder::containers, "Containers", user},
    {"groupContainers", LibraryFolder::groupContainers, "Group Containers", user},
    {"preferences", LibraryFolder::preferences, "Preferences", user | machine},
    {"preferencesByHost", LibraryFolder::preferencesByHost, "Preferences/ByHost", user},
    {"savedApplicationState", LibraryFolder::savedApplicationState, "Saved Application State", user},
    {"recentDocuments", LibraryFolder::recentDocuments,
     "Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments", user},
    {"logs", LibraryFolder::logs, "Logs", user | machine},
    {"httpStorages", LibraryFolder::httpStorages, "HTTPStorages", user},
    {"webKit", LibraryFolder::webKit, "WebKit", user},
    {"cookies", LibraryFolder::cookies, "Cookies", user},
    {"launchAgents", LibraryFolder::launchAgents, "LaunchAgents", user | machine},
    {"launchDaemons", LibraryFolder::launchDaemons, "LaunchDaemons", machine},
    {"privilegedHelperTools", LibraryFolder::privilegedHelperTools, "PrivilegedHelperTools", machine},
    {"startupItems", LibraryFolder::startupItems, "StartupItems", machine},
    {"frameworks", LibraryFolder::frameworks, "Frameworks", user},
    {"audioUnits", LibraryFolder::audioUnits, "Audio/Plug-Ins/Components", plugIn},
    {"audioDrivers", LibraryFolder::audioDrivers, "Audio/Plug-Ins/HAL", plugIn},
    {"vst", LibraryFolder::vst, "Audio/Plug-Ins/VST", plugIn},
    {"vst3", LibraryFolder::vst3, "Audio/Plug-Ins/VST3", plugIn},
    {"clap", LibraryFolder::clap, "Audio/Plug-Ins/CLAP", plugIn},
    {"midiDrivers", LibraryFolder::midiDrivers, "Audio/MIDI Drivers", plugIn},
    {"cameraPlugIns", LibraryFolder::cameraPlugIns, "CoreMediaIO/Plug-Ins/DAL", plugIn},
    {"internetPlugIns", LibraryFolder::internetPlugIns, "Internet Plug-Ins", plugIn},
    {"preferencePanes", LibraryFolder::preferencePanes, "PreferencePanes", plugIn},
    {"quickLook", LibraryFolder::quickLook, "QuickLook", plugIn},
    {"screenSavers", LibraryFolder::screenSavers, "Screen Savers", plugIn},
    {"spotlight", LibraryFolder::spotlight, "Spotlight", plugIn},
    {"services", LibraryFolder::services, "Services", plugIn},
    {"inputMethods", LibraryFolder::inputMethods, "Input Methods", plugIn},
    {"colorPickers", LibraryFolder::colorPickers, "ColorPickers", plugIn},
    {"contextualMenuItems", LibraryFolder::contextualMenuItems, "Contextual Menu Items", plugIn},
    {"mailBundles", LibraryFolder::mailBundles, "Mail/Bundles", plugIn},
    {"mailPlugInCopies", LibraryFolder::mailPlugInCopies, "Application Support/Mail/Plug-ins/Bundles", plugIn},
    {"mailCopiesOfTheMacsPlugIns", LibraryFolder::mailCopiesOfTheMacsPlugIns,
     "Application Support/Mail/Plug-ins/Bundles/Library/Mail/Bundles", plugIn},
    {"aax", LibraryFolder::aax, "Application Support/Avid/Audio/Plug-Ins", plugIn},
    {"mas", LibraryFolder::mas, "Audio/Plug-Ins/MAS", plugIn},
    {"imageUnits", LibraryFolder::imageUnits, "Graphics/Image Units", plugIn},
    {"dictionaries", LibraryFolder::dictionaries, "Dictionaries", plugIn},
    {"automatorActions", LibraryFolder::automatorActions, "Automator", plugIn},
    {"contactsPlugIns", LibraryFolder::contactsPlugIns, "Address Book Plug-Ins", plugIn},
};

// Finds the label by a linear search of the table. A case without a row gets a placeholder text
// instead of a read past the end, so a list holding it shows up as a mismatch.
std::string_view labelOf(LibraryFolder folder) {
  const auto row = std::find_if(std::begin(folderTable), std::end(folderTable),
                                [folder](const Row& r) { return r.folder == folder; });
  return row == std::end(folderTable) ? "(a case not in the table)" : row->label;
}

TEST(LibraryFolderTest, AllCasesAreExactlyTheseInThisOrderWithTheirPaths) {
  const auto& all = LibraryFolders::allCases();
  // This has to stop the test when it fails, because the loop below uses an index into allCases()
  // to read the table too.
  ASSERT_EQ(all.size(), std::size(folderTable));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Row& row = folderTable[i];
    EXPECT_EQ(all[i], row.folder) << "#" << i << " should be " << row.label;
    EXPECT_EQ(rawValue(row.folder), row.path) << row.label;
    // Together with the check above this proves the round trip: case to path, and the same path
    // back to the same case.
    EXPECT_EQ(LibraryFolders::fromRawValue(row.path), row.folder) << row.label;
  }
  // The set drops equal entries, so equal sizes mean that no case is listed twice. It also
  // exercises the hash that unordered_set needs for LibraryFolder.
  const std::unordered_set<LibraryFolder> hashed(all.begin(), all.end());
  EXPECT_EQ(hashed.size(), all.size());
}

// Looks up whole path texts. A nested path such as "Preferences/ByHost" gives its own case and not
// that of its parent "Preferences", while a different letter case, a trailing slash, an absolute
// path or an empty text gives no case.
TEST(LibraryFolderTest, CreationTakesTheExactRelativePathOnly) {
  const struct {
    const char* text;
    // Empty when the text must match no case.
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

TEST(LibraryFolderTest, EachListHoldsTheCasesMarkedForItInCaseOrder) {
  // Turns a list of cases into labels, so that a mismatch can be reported by name and not by enum
  // value.
  const auto labels = [](const auto& list) {
    std::vector<std::string_view> out;
    for (const LibraryFolder folder : list) out.push_back(labelOf(folder));
    return out;
  };
  // Collects the labels of the rows that carry the given flag, in table order. That is also the
  // order of allCases(), as the first test checks, so the expected lists follow it without being
  // written out again.
  const auto marked = [](unsigned list) {
    std::vector<std::string_view> out;
    for (const Row& row : folderTable) {
      // A row may carry several flags, so its bit is tested rather than the whole value: "Caches"
      // has 3, and 3 & user is 1, 3 & machine is 2, but 3 & plugIn is 0.
      if ((row.lists & list) != 0) out.emplace_back(row.label);
    }
    return out;
  };
  // The order is compared as well as the contents, so a list with the right folders in another
  // order fails.
  EXPECT_TRUE(testing::sameEntriesInOrder(labels(LibraryFolders::userFolders()), marked(user))) << "user folders";
  EXPECT_TRUE(testing::sameEntriesInOrder(labels(LibraryFolders::machineFolders()), marked(machine))) << "machine folders";
  EXPECT_TRUE(testing::sameEntriesInOrder(labels(LibraryFolders::plugInFolders()), marked(plugIn))) << "plug-in folders";
}

TEST(LibraryFolderTest, OnlyMailsCopyFoldersHoldCopiesAndTheyNestInApplicationSupport) {
  for (const LibraryFolder folder : LibraryFolders::allCases()) {
    // Walking every case also catches a folder wrongly reported as holding copies, not just one of
    // these two left out.
    const bool copies =
        folder == LibraryFolder::mailPlugInCopies || folder == LibraryFolder::mailCopiesOfTheMacsPlugIns;
    EXPECT_EQ(holdsCopies(folder), copies) << rawValue(folder);
  }
  const std::string_view support = rawValue(LibraryFolder::applicationSupport);
  const std::string_view copies = rawValue(LibraryFolder::mailPlugInCopies);
  // The added slash demands real nesting: a sibling such as "Application Support Files/x" shares
  // the bare prefix but would not pass.
  EXPECT_TRUE(copies.starts_with(std::string(support) + "/"));
  // This folder lies inside the other copy folder, and so inside Application Support too. Code
  // that walks both would meet the inner one twice.
  EXPECT_TRUE(rawValue(LibraryFolder::mailCopiesOfTheMacsPlugIns).starts_with(std::string(copies) + "/"));
  EXPECT_TRUE(rawValue(LibraryFolder::recentDocuments).starts_with(std::string(support) + "/"));
}

}  // namespace
}  // namespace vantle
