#pragma once

// The workspace of this platform. A link goes to its scheme's handler through
// xdg-open; an application bundle <Name>.app is started as its executable
// <Name>.app/Contents/MacOS/<Name> with the links as its arguments. Programs are
// started from a fixed argument vector, never through a shell, with standard
// input from /dev/null, only the standard descriptors inherited, in a session of
// their own, and handed to init so that no zombie is left behind.

#include <string>
#include <vector>

#include "platform/finder/Workspace.h"
#include "platform/posix/PosixError.h"

namespace vantle::platform {

class SystemWorkspace final : public Workspace {
 public:
  static constexpr const char* defaultSchemeHandler = "/usr/bin/xdg-open";

  explicit SystemWorkspace(std::string schemeHandler = defaultSchemeHandler)
      : schemeHandler_(std::move(schemeHandler)) {}

  bool openURL(const std::string& link) override;
  bool openURLs(std::span<const std::string> links, const std::string& applicationPath) override;

  // The executable of an application bundle by this platform's layout.
  [[nodiscard]] static std::string executableOfApplication(const std::string& applicationPath);

  // Starts the program (arguments[0], an absolute path) detached: it is not
  // waited for. An error when it could not be started (exec failing included).
  [[nodiscard]] static PosixResult<void> launchDetached(const std::vector<std::string>& arguments);

 private:
  std::string schemeHandler_;
};

}  // namespace vantle::platform
