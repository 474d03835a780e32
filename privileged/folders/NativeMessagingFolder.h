#pragma once

// The folders in which browsers look for native-messaging host manifests, relative to a
// Library folder, each with the other browsers that read it too. Constant data, safe
// from any thread.

#include <string>
#include <vector>

namespace vantle {

struct NativeMessagingFolder {
  std::string path;                     // relative to a Library folder
  std::vector<std::string> alsoReadBy;  // bundle identifiers of other browsers reading it

  // A plain path reads as a folder no other browser reads.
  NativeMessagingFolder(const char* relativePath) : path(relativePath) {}  // NOLINT: literal form on purpose
  NativeMessagingFolder(std::string relativePath, std::vector<std::string> readers)
      : path(std::move(relativePath)), alsoReadBy(std::move(readers)) {}

  // The 11 folders of an account's Library, for the main application.
  [[nodiscard]] static const std::vector<NativeMessagingFolder>& userHostFolders();
  // The 5 folders of /Library, from which the helper takes manifests of gone programs.
  [[nodiscard]] static const std::vector<NativeMessagingFolder>& machineHostFolders();

  friend bool operator==(const NativeMessagingFolder&, const NativeMessagingFolder&) = default;
};

}  // namespace vantle
