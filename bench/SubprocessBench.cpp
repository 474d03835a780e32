// What one run of a tool costs beyond the tool itself: pipes, two reader threads,
// the spawn, the waiter thread and reaping. launchctl runs are rare, so this shows
// only that the runner adds no waiting of its own (no poll interval, no grace wait)
// to a tool that ends and closes its output.

#include <benchmark/benchmark.h>

#include "privileged/daemons/Subprocess.h"

namespace {

using namespace vantle;

void runTrue(benchmark::State& state) {
  const Subprocess::Request request{.executable = "/bin/true"};
  for (auto _ : state) {
    auto result = Subprocess::run(request);
    benchmark::DoNotOptimize(result);
    if (!result) state.SkipWithError("run failed");
  }
}
BENCHMARK(runTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading a large output: 64 KiB reads into a growing buffer.
void runLargeOutput(benchmark::State& state) {
  const Subprocess::Request request{.executable = "/usr/bin/head",
                                    .arguments = {"-c", std::to_string(state.range(0)), "/dev/zero"}};
  for (auto _ : state) {
    auto result = Subprocess::run(request);
    if (!result || result->standardOutput.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("short output");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(runLargeOutput)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
