// What screening an item for protected data costs on a home shaped like a real one: three
// Chrome profiles and a Firefox profile with their storage folders, a Library/Caches
// folder of 60 apps holding about 9000 entries, and an app container. No wallet and no
// unsaved work are there, so every look reads all it may before it answers nothing.
//
// A first look is made without a whole look (as outside a request) or with a fresh one
// (the first item of a request); a cached look asks a whole look that already answered
// for the folder, as a request naming the same folder again does.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "privileged/protected/FolderLooks.h"
#include "privileged/protected/ProtectedData.h"
#include "privileged/protected/Wallets.h"
#include "privileged/protected/WholeLook.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using ProtectedData::Finding;
using ProtectedData::WholeLook;

class Home {
 public:
  Home() : home_(folder_.makeFolder("Users/ann")) {
    const std::string support = "Users/ann/Library/Application Support/";
    for (const std::string profile : {"Default", "Profile 1", "Profile 2"}) {
      const std::string base = support + "Google/Chrome/" + profile;
      for (int i = 0; i < 6; ++i) files(base + "/Local Extension Settings/" + extension(i), 4);
      files(base + "/IndexedDB", 0);
      for (int i = 0; i < 20; ++i) {
        files(base + "/IndexedDB/https_site" + std::to_string(i) + ".com_0.indexeddb.leveldb", 3);
      }
      files(base + "/Local Storage/leveldb", 12);
      files(base + "/Cache/Cache_Data", 1500);
      files(base + "/Code Cache/js", 400);
      std::ofstream(folder_ / (base + "/Preferences")) << preferences();
    }
    files(support + "Google/Chrome/Crashpad/completed", 30);
    files(support + "Google/Chrome/ShaderCache", 40);
    const std::string firefox = support + "Firefox/Profiles/x1y2z3.default-release";
    files(firefox + "/extensions", 6, ".xpi");
    for (int i = 0; i < 50; ++i) files(firefox + "/storage/default/https+++site" + std::to_string(i) + ".com", 2);
    files(firefox + "/cache2/entries", 800);
    for (int i = 0; i < 40; ++i) files(support + "App" + std::to_string(i), 8);

    for (int i = 0; i < 60; ++i) {
      const std::string app = "Users/ann/Library/Caches/com.example.app" + std::to_string(i);
      files(app, i < 3 ? 2000 : 20);
      files(app + "/fsCachedData", i < 10 ? 200 : 5);
      files(app + "/Cache.db-wal.d/sub", 3);
    }
    const std::string container = "Users/ann/Library/Containers/com.example.Editor/Data";
    files(container + "/Documents", 0);
    std::ofstream(folder_ / (container + "/Documents/.DS_Store")) << "x";
    files(container + "/Library/Caches/com.example.Editor", 500);
    files(container + "/Library/Preferences", 3);
    files(container + "/tmp", 10);
    for (const char* folder : {"Documents", "Desktop", "Downloads", "Movies", "Music", "Pictures"}) {
      files(std::string("Users/ann/") + folder, 40);
    }
  }

  std::string operator/(const std::string& relative) const { return home_ + "/" + relative; }
  const std::string& home() const { return home_; }

 private:
  void files(const std::string& relative, int count, const std::string& ending = "") {
    const std::string folder = folder_.makeFolder(relative);
    for (int i = 0; i < count; ++i) std::ofstream(folder + "/f" + std::to_string(i) + ending) << "x";
  }
  static std::string extension(int i) { return std::string(31, 'a') + static_cast<char>('b' + i); }
  static std::string preferences() {
    std::string json = "{\"profile\":{\"name\":\"Person 1\"},\"extensions\":{";
    for (int i = 0; i < 2000; ++i) json += "\"setting" + std::to_string(i) + "\":\"" + std::string(40, 'v') + "\",";
    return json + "\"end\":1}}";
  }

  testing::TemporaryFolder folder_;
  std::string home_;
};

const Home& home() {
  static const Home made;
  return made;
}

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

using Look = Finding (*)(const std::shared_ptr<platform::FileSystem>&, std::string_view);

struct Subject {
  const char* name;
  Look look;
  std::string relative;
};

const Subject& subject(std::int64_t index) {
  static const Subject subjects[] = {
      {"work: Library/Caches", ProtectedData::lookForWork, "Library/Caches"},
      {"work: a large cache folder", ProtectedData::lookForWork, "Library/Caches/com.example.app0"},
      {"library: the home", ProtectedData::lookForLibraries, ""},
      {"library: Application Support", ProtectedData::lookForLibraries, "Library/Application Support"},
      {"wallet: Application Support", ProtectedData::lookForWallets, "Library/Application Support"},
      {"wallet: Google", ProtectedData::lookForWallets, "Library/Application Support/Google"},
      {"wallet: a Chrome profile", ProtectedData::lookForWallets, "Library/Application Support/Google/Chrome/Default"},
  };
  return subjects[index];
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 7; ++i) b->Arg(i);
}

// Every look made afresh, as outside a request.
void FirstLookUncached(benchmark::State& state) {
  const Subject& s = subject(state.range(0));
  const std::string path = home() / s.relative;
  state.SetLabel(s.name);
  for (auto _ : state) {
    if (s.look(fs(), path) != Finding::nothing) state.SkipWithError("the look found something");
  }
}
BENCHMARK(FirstLookUncached)->Apply(Arguments)->Unit(benchmark::kMillisecond);

// The first look of a request: a fresh whole look walks and counts.
void FirstLookInARequest(benchmark::State& state) {
  const Subject& s = subject(state.range(0));
  const std::string path = home() / s.relative;
  state.SetLabel(s.name);
  std::int64_t entries = 0;
  for (auto _ : state) {
    const WholeLook::Binding binding(WholeLook::make([] { return false; }, [&](std::int64_t n) { entries += n; }));
    if (s.look(fs(), path) != Finding::nothing) state.SkipWithError("the look found something");
  }
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(entries) / static_cast<double>(state.iterations()));
}
BENCHMARK(FirstLookInARequest)->Apply(Arguments)->Unit(benchmark::kMillisecond);

// The same folder asked again within the request.
void CachedLook(benchmark::State& state) {
  const Subject& s = subject(state.range(0));
  const std::string path = home() / s.relative;
  state.SetLabel(s.name);
  const WholeLook::Binding binding(WholeLook::make([] { return false; }, [](std::int64_t) {}));
  (void)s.look(fs(), path);
  for (auto _ : state) {
    if (s.look(fs(), path) != Finding::nothing) state.SkipWithError("the look found something");
  }
}
BENCHMARK(CachedLook)->Apply(Arguments)->Unit(benchmark::kMicrosecond);

void ContainerHoldsDocuments(benchmark::State& state) {
  const std::string container = home() / "Library/Containers/com.example.Editor";
  for (auto _ : state) {
    if (ProtectedData::containerHoldsDocuments(fs(), container)) state.SkipWithError("documents found");
  }
}
BENCHMARK(ContainerHoldsDocuments)->Unit(benchmark::kMicrosecond);

// The path rules of one item, its home's tree already built.
void PathRules(benchmark::State& state) {
  const std::string item = home() / "Library/Application Support/App7";
  for (auto _ : state) {
    const bool kept = ProtectedData::isProtected(fs(), item, home().home()) ||
                      ProtectedData::holdsProtected(fs(), item, home().home()) ||
                      ProtectedData::isContainerDocuments(fs(), item);
    if (kept) state.SkipWithError("the item is protected");
  }
}
BENCHMARK(PathRules)->Unit(benchmark::kMicrosecond);

// Building the tree of a home not seen before.
void TreeOfANewHome(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ProtectedData::treesFor(fs(), "/Users/u" + std::to_string(i++)));
}
BENCHMARK(TreeOfANewHome)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantle
