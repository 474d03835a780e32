// What a right-click costs: the menu for one selected application (the glyph read
// from its PNG files and, from version 27 on, tinted), the link written and read
// back, and the watched folders computed from the mount table.

#include <benchmark/benchmark.h>

#include "finder/FinderExtension.h"
#include "link/OpenRequest.h"

namespace vantle {
namespace {

class NoWorkspace final : public platform::Workspace {
 public:
  bool openURL(const std::string&) override { return true; }
  bool openURLs(std::span<const std::string>, const std::string&) override { return true; }
};

void menuForOneApplication(benchmark::State& state) {
  platform::FinderSyncController controller;
  NoWorkspace workspace;
  platform::WorkspaceNotificationCenter center;
  const platform::OperatingSystemVersion version{static_cast<int>(state.range(0)), 0, 0};
  FinderExtension extension({controller, workspace, center, platform::Bundle(VANTLE_FINDER_BUNDLE),
                             platform::ProcessInfo(version), {"de"}});
  controller.setSelectedItemPaths({"/Applications/Some App.app"});
  for (auto _ : state) {
    std::optional<platform::Menu> menu = extension.menuForMenuKind(platform::MenuKind::contextualMenuForItems);
    if (!menu || !menu->items()[0].image) state.SkipWithError("no menu or no glyph");
    benchmark::DoNotOptimize(menu);
  }
}
BENCHMARK(menuForOneApplication)->Arg(26)->Arg(27)->Unit(benchmark::kMicrosecond);

void linkRoundTrip(benchmark::State& state) {
  const std::string path = "/Applications/R&D Tools #2/Caf\xC3\xA9 100% Pro+.app";
  for (auto _ : state) {
    const std::optional<Url> link = OpenRequest::link(path);
    const std::optional<Url> application = OpenRequest::applicationURL(*link);
    if (!application || application->path() != path) state.SkipWithError("the path did not read back");
    benchmark::DoNotOptimize(application);
  }
}
BENCHMARK(linkRoundTrip);

void foldersToWatchNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OpenRequest::foldersToWatchNow());
}
BENCHMARK(foldersToWatchNow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantle
