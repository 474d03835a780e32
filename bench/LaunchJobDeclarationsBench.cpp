// Reading the system's daemon labels happens once per helper process, on the first
// daemon command, and that command waits for it: a folder of 400 job files, about as
// many as macOS ships, read and parsed whole. declarations reads /Library/LaunchDaemons
// on every bootstrap.

#include <benchmark/benchmark.h>

#include "privileged/daemons/LaunchJobDeclarations.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace vantle;

std::string jobFile(const std::string& label) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>" +
         label +
         "</string>\n\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>/usr/libexec/" + label +
         "</string>\n\t</array>\n\t<key>MachServices</key>\n\t<dict>\n\t\t<key>" + label +
         "</key>\n\t\t<true/>\n\t</dict>\n\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
}

void labelsIn(benchmark::State& state) {
  testing::TemporaryFolder folder;
  for (int i = 0; i < state.range(0); ++i) {
    const std::string label = "com.example.daemon" + std::to_string(i);
    folder.writeFile(label + ".plist", jobFile(label));
  }
  for (auto _ : state) {
    auto labels = LaunchJobDeclarations::labelsIn(platform::linuxFileSystem(), folder.path());
    if (labels.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("labels missing");
  }
}
BENCHMARK(labelsIn)->Arg(400)->Unit(benchmark::kMillisecond);

void declarations(benchmark::State& state) {
  testing::TemporaryFolder folder;
  for (int i = 0; i < state.range(0); ++i) {
    const std::string label = "com.example.daemon" + std::to_string(i);
    folder.writeFile(label + ".plist", jobFile(label));
  }
  for (auto _ : state) {
    auto found =
        LaunchJobDeclarations::declarations(platform::linuxFileSystem(), "com.example.daemon7", folder.path(), {0});
    if (found.size() != 1) state.SkipWithError("declaration missing");
  }
}
BENCHMARK(declarations)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
