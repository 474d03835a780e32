// The start-up sweep of a staging folder that keeps many items of one account, each moved
// into that account's Trash through the standard policy's Trash lookup, as the helper
// does at start. The kept items are made again, untimed, before each iteration.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "privileged/trash/TrashMover.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t ann = 501;

void sweepOfKeptItems(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  testing::TemporaryFolder root;
  const std::string home = root.makeFolder("Users/ann", 0755);
  const std::string trash = root.makeFolder("Users/ann/.Trash", 0700);
  ::chown(home.c_str(), ann, 20);
  ::chown(trash.c_str(), ann, 20);
  root.makeFolder("data", 0700);
  const std::string data = root / "data";
  const auto files = platform::linuxFileSystem();
  const auto folder = DataFolder::make(files, data, ::geteuid()).value();
  const auto trashOf = TrashMover::accountTrash(files);
  const TrashMover::HomeDirectoryLookup homes = [&home](std::uint32_t user) -> std::optional<std::string> {
    if (user == ann) return home;
    return std::nullopt;
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(data + "/Staging");
    for (const auto& entry : std::filesystem::directory_iterator(trash)) std::filesystem::remove(entry.path());
    root.makeFolder("data/Staging", 0700);
    for (int i = 0; i < count; ++i) root.writeFile("data/Staging/501.U" + std::to_string(i) + ".Kept " + std::to_string(i), "");
    state.ResumeTiming();
    TrashMover::sweepAtStartUp(*folder, homes, "/", trashOf);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(sweepOfKeptItems)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
