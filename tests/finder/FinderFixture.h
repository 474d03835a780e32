#pragma once

// The pieces the extension's tests share: an extension bundle with the real
// resources inside an application bundle in a temporary folder, the stand-in
// controller and notification center, and a workspace double that records.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "finder/FinderExtension.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::testing {

class RecordingWorkspace final : public platform::Workspace {
 public:
  struct Call {
    std::vector<std::string> links;
    std::optional<std::string> application;  // none: the scheme's handler
    friend bool operator==(const Call&, const Call&) = default;
  };

  bool openURL(const std::string& link) override {
    calls.push_back({{link}, std::nullopt});
    return true;
  }
  bool openURLs(std::span<const std::string> links, const std::string& applicationPath) override {
    calls.push_back({{links.begin(), links.end()}, applicationPath});
    return true;
  }

  std::vector<Call> calls;
};

class FinderFixture : public ::testing::Test {
 protected:
  static constexpr const char* extensionInApplication = "Vantle.app/Contents/PlugIns/VantleFinder.appex";

  void SetUp() override { bundlePath_ = makeBundle(extensionInApplication); }

  // An extension bundle at the relative path with the resources the build ships.
  std::string makeBundle(const std::string& relative) {
    const std::string resources = folder_.makeFolder(relative + "/Contents/Resources");
    std::filesystem::copy(VANTLE_FINDER_RESOURCES, resources, std::filesystem::copy_options::recursive);
    return folder_ / relative;
  }

  FinderExtension::Environment environment(platform::OperatingSystemVersion version = {26, 0, 0},
                                           std::vector<std::string> languages = {}) {
    return {controller_, workspace_, center_, platform::Bundle(bundlePath_), platform::ProcessInfo(version),
            std::move(languages)};
  }

  TemporaryFolder folder_;
  std::string bundlePath_;
  platform::FinderSyncController controller_;
  RecordingWorkspace workspace_;
  platform::WorkspaceNotificationCenter center_;
};

}  // namespace vantle::testing
