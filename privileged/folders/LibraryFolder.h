#pragma once

// The folders inside a Library folder (a user's ~/Library or the machine-wide /Library)
// in which applications leave their files, and the groups the path policy and the main
// application build from them. A case stands for a folder relative to some Library
// folder: caches is ~/Library/Caches for an account and /Library/Caches for the machine.
// Constant data, safe from any thread.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace vantle {

// In declaration order, which is the order of every list below.
enum class LibraryFolder {
  applicationSupport,
  applicationScripts,
  caches,
  containers,
  groupContainers,
  preferences,
  preferencesByHost,
  savedApplicationState,
  recentDocuments,
  logs,
  httpStorages,
  webKit,
  cookies,
  launchAgents,
  launchDaemons,
  privilegedHelperTools,
  startupItems,
  frameworks,
  audioUnits,
  audioDrivers,
  vst,
  vst3,
  clap,
  midiDrivers,
  cameraPlugIns,
  internetPlugIns,
  preferencePanes,
  quickLook,
  screenSavers,
  spotlight,
  services,
  inputMethods,
  colorPickers,
  contextualMenuItems,
  mailBundles,
  mailPlugInCopies,
  mailCopiesOfTheMacsPlugIns,
  aax,
  mas,
  imageUnits,
  dictionaries,
  automatorActions,
  contactsPlugIns,
};

// The folder's path relative to a Library folder: "/"-separated, no leading or trailing "/".
[[nodiscard]] std::string_view rawValue(LibraryFolder folder);

// Whether Mail keeps copies of plug-ins there.
[[nodiscard]] bool holdsCopies(LibraryFolder folder);

namespace LibraryFolders {

// The case whose relative path is exactly this text (case-sensitive, whole text).
[[nodiscard]] std::optional<LibraryFolder> fromRawValue(std::string_view text);

// All 43 cases.
[[nodiscard]] const std::array<LibraryFolder, 43>& allCases();
// What an application uses in an account's Library.
[[nodiscard]] const std::array<LibraryFolder, 15>& userFolders();
// What an application uses in /Library.
[[nodiscard]] const std::array<LibraryFolder, 8>& machineFolders();
// Where macOS or other applications load an application's plug-ins from, in either kind
// of Library folder.
[[nodiscard]] const std::array<LibraryFolder, 25>& plugInFolders();

}  // namespace LibraryFolders
}  // namespace vantle

// Hashing follows the relative path.
template <>
struct std::hash<vantle::LibraryFolder> {
  std::size_t operator()(vantle::LibraryFolder folder) const noexcept {
    return std::hash<std::string_view>{}(vantle::rawValue(folder));
  }
};
