/*
 * Turns a case into its relative path by using the enum value as an array index, and turns a path
 * back into a case through a hash map filled from the same array. The account and plug-in groups
 * are cut from runs of neighbouring cases, while the machine group is written out. The enum's
 * declaration order therefore decides both the paths and what two of the groups contain.
 */
#include "privileged/folders/LibraryFolder.h"

#include <algorithm>
#include <unordered_map>

namespace vantle {
namespace {

// Entry i belongs to the case with value i: preferencesByHost is 6 and finds "Preferences/ByHost".
// A case inserted or moved in the enum needs the same change here, as the compiler does not notice
// a different order.
constexpr std::array<std::string_view, 43> kRawValues{
    "Application Support",
    "Application Scripts",
    "Caches",
    "Containers",
    "Group Containers",
    "Preferences",
    "Preferences/ByHost",
    "Saved Application State",
    "Application Support/com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments",
    "Logs",
    "HTTPStorages",
    "WebKit",
    "Cookies",
    "LaunchAgents",
    "LaunchDaemons",
    "PrivilegedHelperTools",
    "StartupItems",
    "Frameworks",
    "Audio/Plug-Ins/Components",
    "Audio/Plug-Ins/HAL",
    "Audio/Plug-Ins/VST",
    "Audio/Plug-Ins/VST3",
    "Audio/Plug-Ins/CLAP",
    "Audio/MIDI Drivers",
    "CoreMediaIO/Plug-Ins/DAL",
    "Internet Plug-Ins",
    "PreferencePanes",
    "QuickLook",
    "Screen Savers",
    "Spotlight",
    "Services",
    "Input Methods",
    "ColorPickers",
    "Contextual Menu Items",
    "Mail/Bundles",
    "Application Support/Mail/Plug-ins/Bundles",
    "Application Support/Mail/Plug-ins/Bundles/Library/Mail/Bundles",
    "Application Support/Avid/Audio/Plug-Ins",
    "Audio/Plug-Ins/MAS",
    "Graphics/Image Units",
    "Dictionaries",
    "Automator",
    "Address Book Plug-Ins",
};

constexpr auto kAllCases = [] {
  std::array<LibraryFolder, 43> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<LibraryFolder>(i);
  return cases;
}();

// Cases first to last, in declaration order.
template <std::size_t N>
constexpr std::array<LibraryFolder, N> range(LibraryFolder first) {
  std::array<LibraryFolder, N> cases{};
  // first + N must not pass 43, or the result holds values that name no case.
  for (std::size_t i = 0; i < N; ++i) cases[i] = static_cast<LibraryFolder>(static_cast<std::size_t>(first) + i);
  return cases;
}

}  // namespace

std::string_view rawValue(LibraryFolder folder) { return kRawValues[static_cast<std::size_t>(folder)]; }

bool holdsCopies(LibraryFolder folder) {
  return folder == LibraryFolder::mailPlugInCopies || folder == LibraryFolder::mailCopiesOfTheMacsPlugIns;
}

namespace LibraryFolders {

std::optional<LibraryFolder> fromRawValue(std::string_view text) {
  // The keys are views of string literals, which live as long as the program. The 43 paths all
  // differ, so emplace drops none and each case can be found again.
  static const std::unordered_map<std::string_view, LibraryFolder> byRawValue = [] {
    std::unordered_map<std::string_view, LibraryFolder> map;
    for (const LibraryFolder folder : kAllCases) map.emplace(rawValue(folder), folder);
    return map;
  }();
  const auto found = byRawValue.find(text);
  if (found == byRawValue.end()) return std::nullopt;
  return found->second;
}

const std::array<LibraryFolder, 43>& allCases() { return kAllCases; }

const std::array<LibraryFolder, 15>& userFolders() {
  static constexpr std::array<LibraryFolder, 15> folders = [] {
    std::array<LibraryFolder, 15> out{};
    // Values 0 to 13, applicationSupport to launchAgents. The next three cases belong to the
    // machine group only, so frameworks (17) is added by hand.
    const auto first = range<14>(LibraryFolder::applicationSupport);
    std::copy(first.begin(), first.end(), out.begin());
    out[14] = LibraryFolder::frameworks;
    return out;
  }();
  return folders;
}

const std::array<LibraryFolder, 8>& machineFolders() {
  static constexpr std::array<LibraryFolder, 8> folders{
      LibraryFolder::applicationSupport, LibraryFolder::caches,       LibraryFolder::preferences,
      LibraryFolder::logs,               LibraryFolder::launchAgents, LibraryFolder::launchDaemons,
      LibraryFolder::privilegedHelperTools, LibraryFolder::startupItems,
  };
  return folders;
}

const std::array<LibraryFolder, 25>& plugInFolders() {
  // Values 18 to 42, audioUnits to contactsPlugIns. 18 + 25 = 43 reaches the end of the enum, so a
  // case appended there is left out until the count grows.
  static constexpr std::array<LibraryFolder, 25> folders = range<25>(LibraryFolder::audioUnits);
  return folders;
}

}  // namespace LibraryFolders
}  // namespace vantle
