// Judging a move request's paths: 100 paths (20 applications and their leftovers in the
// home's Library) through openForMoving in a Mac-like tree with a realistic home, each
// request with a fresh whole look, and all of them sharing one (the cost once the looks
// are cached).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "privileged/policy/PrivilegedPathPolicy.h"
#include "privileged/protected/WholeLook.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

// Times policy.openForMoving over one prepared tree in two ways that differ only in how long the
// policy and the whole look live. MacTree builds the folders, collects the paths to judge and
// makes policies whose lists and root lie inside that tree. judge runs each collected path through
// a policy while a binding of a look from newLook is held. The fresh variant makes policy and look
// inside the timed loop; the shared one makes them once and judges everything once before timing
// starts.
class MacTree {
 public:
  MacTree() {
    const std::string home = "Users/ann/Library/";
    for (int app = 0; app < 20; ++app) {
      const std::string name = "Example" + std::to_string(app);
      const std::string id = "com.example." + name;
      root_.makeFolder("Applications/" + name + ".app/Contents/MacOS");
      root_.writeFile("Applications/" + name + ".app/Contents/MacOS/" + name, "binary");
      paths_.push_back(root_ / ("Applications/" + name + ".app"));
      for (const std::string folder : {"Caches/", "Application Support/", "HTTPStorages/", "Logs/"}) {
        root_.makeFolder(home + folder + id);
        // 20 applications with 4 folders each give 80 leftovers, which with the 20 bundles make
        // the 100 paths; at 50 files apiece they hold 4000 files.
        for (int file = 0; file < 50; ++file) root_.writeFile(home + folder + id + "/f" + std::to_string(file), "x");
        paths_.push_back(root_ / (home + folder + id));
      }
    }
    // A large cache and a few browser profiles, as a home has them.
    root_.makeFolder(home + "Caches/com.apple.Safari");
    // Surroundings only: neither these files nor the browser profiles go into paths_, so they are
    // never judged themselves.
    for (int file = 0; file < 5000; ++file) {
      root_.writeFile(home + "Caches/com.apple.Safari/e" + std::to_string(file), "");
    }
    for (const std::string browser : {"Google/Chrome", "BraveSoftware/Brave-Browser", "Microsoft Edge"}) {
      for (const std::string profile : {"Default", "Profile 1"}) {
        root_.makeFolder(home + "Application Support/" + browser + "/" + profile + "/Local Extension Settings/abc");
        root_.writeFile(home + "Application Support/" + browser + "/" + profile + "/Preferences", "{}");
      }
    }
    root_.makeFolder(home + "Containers/com.example.sandboxed/Data/Documents");
    root_.makeFolder("Users/ann/.Trash");

    const auto& standard = PrivilegedPathPolicy::standardLists();
    // Plain concatenation adds no separator, so an entry must bring its own leading slash:
    // "/Applications" under a root "/tmp/t" becomes "/tmp/t/Applications".
    const auto moved = [this](const std::vector<std::string>& entries) {
      std::vector<std::string> out;
      for (const std::string& entry : entries) out.push_back(root_.path() + entry);
      return out;
    };
    // Filled by position, and two swapped lists would still compile. The last list is passed on
    // without the root in front.
    lists_ = {moved(standard.servedRoots),     moved(standard.applicationLocations), moved(standard.restorableRoots),
              moved(standard.linkFolders),     moved(standard.manifestFolders),      moved(standard.plugInFolders),
              standard.searchedLibraryFolders};
  }

  [[nodiscard]] PrivilegedPathPolicy policy() const {
    return PrivilegedPathPolicy(platform::linuxFileSystem(), {0, root_ / "Users/ann", nullptr}, lists_, std::nullopt,
                                root_.path(), 0);
  }
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }

 private:
  // Roots are taken only where root alone may write.
  std::unique_ptr<testing::TemporaryFolder> closed_ = testing::closedTemporaryFolder();
  // Bound to *closed_, so it must stay declared after closed_; both are ready before the
  // constructor body creates files.
  testing::TemporaryFolder& root_ = *closed_;
  PrivilegedPathPolicy::Lists lists_;
  std::vector<std::string> paths_;
};

ProtectedData::WholeLook::Pointer newLook() {
  return ProtectedData::WholeLook::make([] { return false; }, [](std::int64_t) {});
}

// A refusal marks the run as failed but the remaining paths are still judged. Each result is
// dropped before the next path is opened.
void judge(benchmark::State& state, const MacTree& tree, const PrivilegedPathPolicy& policy) {
  for (const std::string& path : tree.paths()) {
    if (!policy.openForMoving(path)) state.SkipWithError(("refused " + path).c_str());
  }
}

void OpenForMovingFreshLook(benchmark::State& state) {
  const MacTree tree;
  for (auto _ : state) {
    const PrivilegedPathPolicy policy = tree.policy();
    // Named so that it lasts until the iteration ends; an unnamed temporary would be gone before
    // judge ran.
    const ProtectedData::WholeLook::Binding bound(newLook());
    judge(state, tree, policy);
  }
  // Counts paths, not requests: 10 iterations are 1000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.paths().size()));
}
BENCHMARK(OpenForMovingFreshLook)->Unit(benchmark::kMillisecond);

void OpenForMovingSharedLook(benchmark::State& state) {
  const MacTree tree;
  const ProtectedData::WholeLook::Binding bound(newLook());
  const PrivilegedPathPolicy policy = tree.policy();
  judge(state, tree, policy);  // fills the cache
  for (auto _ : state) judge(state, tree, policy);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tree.paths().size()));
}
BENCHMARK(OpenForMovingSharedLook)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
