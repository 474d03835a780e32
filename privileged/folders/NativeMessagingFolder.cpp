/*
 * Holds two fixed lists, one for an account's Library and one for /Library, each built on its
 * function's first call and returned afterwards as a reference to the same vector.
 */
#include "privileged/folders/NativeMessagingFolder.h"

namespace vantle {

const std::vector<NativeMessagingFolder>& NativeMessagingFolder::userHostFolders() {
  // A bare literal goes through the one-argument constructor and leaves alsoReadBy empty; only the
  // first entry needs the braces that name a second reader.
  static const std::vector<NativeMessagingFolder> folders{
      {"Application Support/Google/Chrome/NativeMessagingHosts", {"com.brave.Browser"}},
      "Application Support/Google/Chrome Beta/NativeMessagingHosts",
      "Application Support/Google/Chrome Dev/NativeMessagingHosts",
      "Application Support/Google/Chrome Canary/NativeMessagingHosts",
      "Application Support/Google/Chrome for Testing/NativeMessagingHosts",
      "Application Support/Chromium/NativeMessagingHosts",
      "Application Support/Mozilla/NativeMessagingHosts",
      "Application Support/Microsoft Edge/NativeMessagingHosts",
      "Application Support/Microsoft Edge Beta/NativeMessagingHosts",
      "Application Support/Microsoft Edge Dev/NativeMessagingHosts",
      "Application Support/Microsoft Edge Canary/NativeMessagingHosts",
  };
  return folders;
}

const std::vector<NativeMessagingFolder>& NativeMessagingFolder::machineHostFolders() {
  // These paths cannot be derived from the account's list: Chrome's folder has no "Application
  // Support/" in front here, while Chromium's has the same path in both.
  static const std::vector<NativeMessagingFolder> folders{
      {"Google/Chrome/NativeMessagingHosts", {"com.brave.Browser"}},
      "Google/ChromeForTesting/NativeMessagingHosts",
      "Application Support/Chromium/NativeMessagingHosts",
      "Application Support/Mozilla/NativeMessagingHosts",
      "Microsoft/Edge/NativeMessagingHosts",
  };
  return folders;
}

}  // namespace vantle
