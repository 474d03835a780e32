// VantleFinder: the Finder extension hosted on this platform.
//   VantleFinder [ITEM...]   prints the menu for these selected items; a line with
//                            an item's number on standard input chooses it.

#include <iostream>
#include <string>
#include <vector>

#include "finder/FinderHost.h"
#include "platform/finder/Locale.h"
#include "platform/finder/SystemWorkspace.h"

int main(int argc, char** argv) {
  using namespace vantle;
  const std::vector<std::string> selection(argv + 1, argv + argc);
  const std::optional<platform::Bundle> bundle = platform::Bundle::ofRunningProgram();
  if (!bundle) {
    std::cerr << "VantleFinder: cannot find its own bundle\n";
    return 1;
  }
  platform::FinderSyncController controller;
  platform::SystemWorkspace workspace;
  platform::WorkspaceNotificationCenter notificationCenter;
  (void)notificationCenter.startWatchingMounts();
  return FinderHost::run(selection,
                         {controller, workspace, notificationCenter, *bundle, platform::ProcessInfo(),
                          platform::Locale::preferredLanguages()},
                         std::cin, std::cout, std::cerr);
}
