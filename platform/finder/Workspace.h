#pragma once

// Opening links in other applications. A failure to open leaves nothing behind;
// nothing waits for the opened application. Implementations: SystemWorkspace,
// and doubles in tests. Main thread only.

#include <span>
#include <string>

namespace vantle::platform {

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Opens the link with whatever application handles its scheme; false when
  // that could not be started.
  virtual bool openURL(const std::string& link) = 0;

  // Opens the links with the application bundle at applicationPath, in a default
  // configuration; false when the application could not be started.
  virtual bool openURLs(std::span<const std::string> links, const std::string& applicationPath) = 0;
};

}  // namespace vantle::platform
