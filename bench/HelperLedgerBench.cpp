// The helper ledger at its limit of 20000 entries: one record (read, decode, encode,
// write, flushes), and the file's decoding and encoding alone. ledger_plistlib.py times
// Python's plistlib on the same file, written to VANTLE_LEDGER_FILE
// (/tmp/vantle-ledger-20000.plist by default) by the first benchmark that runs.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/posix/ForwardingFileSystem.h"
#include "privileged/trash/HelperLedger.h"

namespace vantle {
namespace {

constexpr std::int64_t entryCount = 20000;

std::string sampleFilePath() {
  const char* path = std::getenv("VANTLE_LEDGER_FILE");
  return path != nullptr ? path : "/tmp/vantle-ledger-20000.plist";
}

// Entries shaped like real ones: long paths, distinct inodes and birth times, one volume.
std::vector<HelperLedger::Entry> fullLedger() {
  std::vector<HelperLedger::Entry> entries;
  entries.reserve(entryCount);
  for (std::int64_t i = 0; i < entryCount; ++i) {
    entries.push_back(HelperLedger::Entry{
        "/Users/ann/Library/Application Support/Example " + std::to_string(i) + "/Cache.db",
        ItemIdentity{16777220, 1000000 + static_cast<std::uint64_t>(i), 1736407815123456789 + i},
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 501, platform::PropertyListDate{758100615.0 + static_cast<double>(i)}});
  }
  return entries;
}

const std::vector<std::uint8_t>& sampleFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto encoded = HelperLedger::encode(fullLedger()).value();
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
  for (auto _ : state) benchmark::DoNotOptimize(HelperLedger::decode(bytes));
}
BENCHMARK(DecodeLedgerEntries)->Unit(benchmark::kMillisecond);

void EncodeLedgerEntries(benchmark::State& state) {
  const auto entries = fullLedger();
  for (auto _ : state) benchmark::DoNotOptimize(HelperLedger::encode(entries));
}
BENCHMARK(EncodeLedgerEntries)->Unit(benchmark::kMillisecond);

// The machine's file system with every flush answered at once, to show what the flushes cost.
class NoFlushes final : public platform::ForwardingFileSystem {
 public:
  NoFlushes() : ForwardingFileSystem(platform::linuxFileSystem()) {}
  platform::PosixResult<void> flushFile(platform::BorrowedFd, platform::FlushForm) override { return {}; }
  platform::PosixResult<void> flushFolder(platform::BorrowedFd) override { return {}; }
};

// A data folder holding a full ledger, and a file to record, removed afterwards.
class FullLedger {
 public:
  explicit FullLedger(bool durable) {
    std::string pattern = "/var/tmp/vantle-ledger-bench-XXXXXX";
    root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    const std::string data = root_ + "/data";
    const std::shared_ptr<platform::FileSystem> fileSystem =
        durable ? platform::linuxFileSystem() : std::make_shared<NoFlushes>();
    if (auto made = HelperLedger::make(fileSystem, data + "/moved.plist", entryCount)) ledger_ = *made;
    if (ledger_) {
      std::scoped_lock held(HelperLedger::lock());
      (void)ledger_->writeEntries(fullLedger(), true);
    }
    std::ofstream(root_ + "/Example.app") << "x";
    if (auto item = OpenItem::openPath(fileSystem, root_ + "/Example.app")) item_ = *item;
  }
  ~FullLedger() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  HelperLedger* ledger() const { return ledger_.get(); }
  const OpenItem::Pointer& item() const { return item_; }

 private:
  std::string root_;
  HelperLedger::Pointer ledger_;
  OpenItem::Pointer item_;
};

void RecordIntoFullLedger(benchmark::State& state) {
  const FullLedger full(state.range(0) != 0);
  if (!full.ledger() || !full.item()) {
    state.SkipWithError("cannot make a ledger under /var/tmp");
    return;
  }
  const std::vector<OpenItem::Pointer> items{full.item()};
  for (auto _ : state) {
    if (!full.ledger()->record(items, 501)) state.SkipWithError("record failed");
  }
}
BENCHMARK(RecordIntoFullLedger)->ArgName("flushes")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
