// What one run of a tool costs beyond the tool itself: pipes, two reader threads,
// the spawn, the waiter thread and reaping. launchctl runs are rare, so this shows
// only that the runner adds no waiting of its own (no poll interval, no grace wait)
// to a tool that ends and closes its output.

#include <benchmark/benchmark.h>

#include <algorithm>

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

// Reading a large output: 64 KiB reads into a buffer that grows up to the output
// limit; beyond it the reads go on and the bytes are dropped.
void runLargeOutput(benchmark::State& state) {
  const auto written = static_cast<std::size_t>(state.range(0));
  const Subprocess::Request request{.executable = "/usr/bin/head",
                                    .arguments = {"-c", std::to_string(written), "/dev/zero"}};
  for (auto _ : state) {
    auto result = Subprocess::run(request);
    if (!result || result->standardOutput.size() != std::min(written, Subprocess::outputLimit) ||
        result->standardOutputTruncated != (written > Subprocess::outputLimit)) {
      state.SkipWithError("unexpected output");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(runLargeOutput)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
