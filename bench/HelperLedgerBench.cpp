// The helper ledger at its limit of 20000 entries: one record (read, decode, encode,
// write, flushes), a move request's record and forget of 100 items (with one ledger kept,
// with a ledger per request on shared memory as the service opens them, and with nothing
// kept at all) beside the floor of
// the same two durable rewrites without any decoding or encoding, and the file's decoding
// and encoding alone. ledger_plistlib.py times Python's plistlib on the same file,
// written to VANTLE_LEDGER_FILE (/tmp/vantle-ledger-20000.plist by default) by the first
// benchmark that runs. A new process's first request, and the memory kept after it, are
// measured by HelperLedgerColdBench.cpp, one process per sample.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/LedgerFloor.h"
#include "platform/plist/BinaryPropertyList.h"
#include "privileged/files/DriveFlush.h"
#include "privileged/trash/HelperLedger.h"
#include "privileged/trash/LedgerFile.h"
#include "tests/support/FaultyFileSystem.h"

namespace vantle {
namespace {

constexpr std::int64_t entryCount = 20000;

std::string sampleFilePath() {
  const char* path = std::getenv("VANTLE_LEDGER_FILE");
  return path != nullptr ? path : "/tmp/vantle-ledger-20000.plist";
}

std::vector<HelperLedger::Entry> fullLedger() {
  return bench::fullLedger(entryCount, 1000000, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 501);
}

const std::vector<std::uint8_t>& sampleFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto encoded = LedgerFile::encode(fullLedger()).value();
    std::ofstream(sampleFilePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    return encoded;
  }();
  return bytes;
}

void DecodeLedgerFile(benchmark::State& state) {
  const auto& bytes = sampleFile();
  for (auto _ : state) benchmark::DoNotOptimize(platform::BinaryPropertyList::read(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeLedgerFile)->Unit(benchmark::kMillisecond);

void EncodeLedgerFile(benchmark::State& state) {
  const auto value = platform::BinaryPropertyList::read(sampleFile()).value();
  for (auto _ : state) benchmark::DoNotOptimize(platform::BinaryPropertyList::write(value));
}
BENCHMARK(EncodeLedgerFile)->Unit(benchmark::kMillisecond);

void DecodeLedgerEntries(benchmark::State& state) {
  const auto& bytes = sampleFile();
  for (auto _ : state) benchmark::DoNotOptimize(LedgerFile::decode(bytes));
}
BENCHMARK(DecodeLedgerEntries)->Unit(benchmark::kMillisecond);

// The ledger's own reading, as a request reads the file: entries viewing the bytes.
void ReadLedgerContents(benchmark::State& state) {
  const auto& bytes = sampleFile();
  for (auto _ : state) benchmark::DoNotOptimize(LedgerFile::Contents::read(bytes));
}
BENCHMARK(ReadLedgerContents)->Unit(benchmark::kMillisecond);

void EncodeLedgerEntries(benchmark::State& state) {
  const auto entries = fullLedger();
  for (auto _ : state) benchmark::DoNotOptimize(LedgerFile::encode(entries));
}
BENCHMARK(EncodeLedgerEntries)->Unit(benchmark::kMillisecond);

// The same with the writer's memory and the file's kept from one write to the next, as a
// ledger keeps them.
void EncodeLedgerEntriesInKeptMemory(benchmark::State& state) {
  const auto entries = fullLedger();
  std::vector<LedgerFile::EntryView> views;
  for (const auto& entry : entries) views.push_back(LedgerFile::EntryView::of(entry));
  LedgerFile::Writer writer;
  std::vector<std::uint8_t> memory;
  for (auto _ : state) {
    auto written = writer.write(views, std::move(memory));
    memory = std::move(*written).releaseBytes();
  }
}
BENCHMARK(EncodeLedgerEntriesInKeptMemory)->Unit(benchmark::kMillisecond);

// A data folder holding a full ledger, and files to record, removed afterwards.
class FullLedger {
 public:
  FullLedger(bool durable, int itemCount) {
    std::string pattern = "/var/tmp/vantle-ledger-bench-XXXXXX";
    root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    // Without durability, every flush is answered at once, to show what the flushes cost.
    auto faulty = std::make_shared<testing::FaultyFileSystem>();
    faulty->skipFlushes = !durable;
    fileSystem_ = std::move(faulty);
    if (auto folder = DataFolder::make(fileSystem_, data(), ::geteuid())) folder_ = *folder;
    if (folder_) {
      if (auto made = HelperLedger::make(folder_, entryCount)) ledger_ = *made;
    }
    if (ledger_) {
      const auto held = folder_->hold();
      if (!ledger_->writeEntries(held, fullLedger(), true)) ledger_.reset();
    }
    for (int i = 0; i < itemCount; ++i) {
      const std::string path = root_ + "/Example " + std::to_string(i) + ".app";
      std::ofstream(path) << "x";
      if (auto item = OpenItem::openPath(fileSystem_, path)) items_.push_back(*item);
    }
    if (static_cast<int>(items_.size()) != itemCount) ledger_.reset();
  }
  ~FullLedger() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  HelperLedger* ledger() const { return ledger_.get(); }
  const std::vector<OpenItem::Pointer>& items() const { return items_; }
  const std::shared_ptr<platform::FileSystem>& fileSystem() const { return fileSystem_; }
  std::string data() const { return root_ + "/data"; }

 private:
  std::string root_;
  std::shared_ptr<platform::FileSystem> fileSystem_;
  DataFolder::Pointer folder_;
  HelperLedger::Pointer ledger_;
  std::vector<OpenItem::Pointer> items_;
};

void RecordIntoFullLedger(benchmark::State& state) {
  const FullLedger full(state.range(0) != 0, 1);
  if (!full.ledger()) {
    state.SkipWithError("cannot make a ledger under /var/tmp");
    return;
  }
  for (auto _ : state) {
    if (!full.ledger()->record(full.items(), 501)) state.SkipWithError("record failed");
  }
}
BENCHMARK(RecordIntoFullLedger)->ArgName("flushes")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What a move request of 100 items costs the ledger: the record before the moves and the
// forget after them (here of every item), each a durable rewrite of the whole file.
void RecordAndForgetHundredItems(benchmark::State& state) {
  const FullLedger full(true, 100);
  if (!full.ledger()) {
    state.SkipWithError("cannot make a ledger under /var/tmp");
    return;
  }
  for (auto _ : state) {
    if (!full.ledger()->record(full.items(), 501)) state.SkipWithError("record failed");
    full.ledger()->forget(full.items());
  }
}
BENCHMARK(RecordAndForgetHundredItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a ledger opened for each request, as the service opens one. With
// sharedMemory, on the memory the service keeps for them all; without, nothing is kept:
// the record decodes the file and writes in new memory, the forget finds the bytes the
// record wrote.
void RecordAndForgetHundredItemsNewLedger(benchmark::State& state) {
  const FullLedger full(true, 100);
  if (!full.ledger()) {
    state.SkipWithError("cannot make a ledger under /var/tmp");
    return;
  }
  const bool shared = state.range(0) != 0;
  for (auto _ : state) {
    // A data folder object keeps what its ledgers keep; a new one keeps nothing yet.
    const auto folder = shared ? full.ledger()->dataFolder()
                               : DataFolder::make(full.fileSystem(), full.ledger()->dataFolder()->path(), ::geteuid()).value();
    const auto ledger = HelperLedger::make(folder, entryCount);
    if (!ledger || !(*ledger)->record(full.items(), 501)) state.SkipWithError("record failed");
    if (ledger) (*ledger)->forget(full.items());
  }
}
BENCHMARK(RecordAndForgetHundredItemsNewLedger)
    ->ArgName("sharedMemory")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under RecordAndForgetHundredItems: the same file read whole and written back
// through the same calls in the same folder, twice, without decoding or encoding. The
// first round ends as record does (the file and the folder flushed), the second as
// forget does (only the barrier flush before the rename). With keptMemory, each read goes
// into the memory of the read before, as the ledger reads into memory it keeps: the
// stricter comparison.
void DurableRewritesFloor(benchmark::State& state) {
  const FullLedger full(true, 0);
  auto folder = DirectoryHandle::openPath(full.fileSystem(), full.data());
  if (!full.ledger() || !folder) {
    state.SkipWithError("cannot make a ledger under /var/tmp");
    return;
  }
  const bool keptMemory = state.range(0) != 0;
  std::vector<std::uint8_t> memory;
  for (auto _ : state) {
    for (const bool durable : {true, false}) {
      if (!bench::rewriteLedger(*full.fileSystem(), **folder, durable, memory)) {
        state.SkipWithError("rewrite failed");
        return;
      }
      if (!keptMemory) memory = {};
    }
  }
}
BENCHMARK(DurableRewritesFloor)->ArgName("keptMemory")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantle
