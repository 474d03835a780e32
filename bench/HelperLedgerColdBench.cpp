// The first move request of a new helper process on a full ledger (20000 entries): its
// record and forget of 100 items, beside the floor of the same two durable rewrites
// without decoding or encoding (as DurableRewritesFloor in HelperLedgerBench.cpp), each
// sample in a process of its own, and the memory the ledger keeps after the request beside
// the file's size. Run without arguments; the program runs itself once per sample.
//
//   vantle_ledger_cold_bench [samples]

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "bench/LedgerFloor.h"
#include "privileged/trash/HelperLedger.h"
#include "platform/posix/Posix.h"
#include "privileged/trash/LedgerFile.h"

namespace vantle {
namespace {

constexpr std::int64_t entryCount = 20000;
constexpr int itemCount = 100;

std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The process's processor time: other workers on the machine stretch the elapsed time of
// whichever side needs more of it.
double processorMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// In a new process: the cold request; prints its milliseconds and the bytes kept after it.
int coldRequest(const std::string& root) {
  const auto& fs = platform::linuxFileSystem();
  std::vector<OpenItem::Pointer> items;
  for (int i = 0; i < itemCount; ++i) {
    auto item = OpenItem::openPath(fs, root + "/Example " + std::to_string(i) + ".app");
    if (!item) return 1;
    items.push_back(*item);
  }
  const auto folder = DataFolder::make(fs, root + "/data", ::geteuid());
  if (!folder) return 1;
  const std::size_t before = heapInUse();
  const double processorStart = processorMilliseconds();
  const auto start = std::chrono::steady_clock::now();
  {
    const auto ledger = HelperLedger::make(*folder, entryCount);
    if (!ledger || !(*ledger)->record(items, 501)) return 1;
    (*ledger)->forget(items);
  }
  const double milliseconds = millisecondsSince(start);
  const double processor = processorMilliseconds() - processorStart;
  std::printf("%.3f %.3f %zu\n", milliseconds, processor, heapInUse() - before);
  return 0;
}

// In a new process: the floor; prints its milliseconds.
int floorRequest(const std::string& root) {
  platform::FileSystem& fs = *platform::linuxFileSystem();
  const double processorStart = processorMilliseconds();
  const auto start = std::chrono::steady_clock::now();
  auto folder = DirectoryHandle::openPath(platform::linuxFileSystem(), root + "/data");
  if (!folder) return 1;
  for (const bool durable : {true, false}) {
    std::vector<std::uint8_t> memory;
    if (!bench::rewriteLedger(fs, **folder, durable, memory)) return 1;
  }
  const double milliseconds = millisecondsSince(start);
  std::printf("%.3f %.3f 0\n", milliseconds, processorMilliseconds() - processorStart);
  return 0;
}

struct Sample {
  double milliseconds = 0;
  double processor = 0;
  std::size_t kept = 0;
};

std::optional<Sample> runChild(const std::string& self, const char* mode, const std::string& root) {
  const std::string command = "'" + self + "' " + mode + " '" + root + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  Sample sample;
  const bool read = std::fscanf(child, "%lf %lf %zu", &sample.milliseconds, &sample.processor, &sample.kept) == 3;
  if (::pclose(child) != 0 || !read) return std::nullopt;
  return sample;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Flushed, as the helper that wrote it left it: else the first request's own flushes would
// also write these bytes out, which the floor after it never pays.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto file = platform::Posix::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  return file && platform::Posix::writeAll(file->borrow(), std::as_bytes(std::span(bytes))) &&
         platform::Posix::flushFile(file->borrow(), platform::FlushForm::full);
}

int parent(int samples) {
  std::string pattern = "/var/tmp/vantle-ledger-cold-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string root = pattern;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto bytes =
      LedgerFile::encode(bench::fullLedger(entryCount, 1000000, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 501)).value();
  std::filesystem::create_directory(root + "/data");
  std::filesystem::permissions(root + "/data", std::filesystem::perms::owner_all);
  for (int i = 0; i < itemCount; ++i) std::ofstream(root + "/Example " + std::to_string(i) + ".app") << "x";

  std::vector<double> cold;
  std::vector<double> floor;
  std::vector<double> coldProcessor;
  std::vector<double> floorProcessor;
  std::vector<std::size_t> kept;
  bool failed = false;
  for (int i = 0; i < samples && !failed; ++i) {
    // Each sample starts from the same full ledger: a request leaves 100 entries fewer.
    failed = !writeFile(root + "/data/moved.plist", bytes);
    const auto request = failed ? std::nullopt : runChild(self, "--cold", root);
    const auto rewrites = failed ? std::nullopt : runChild(self, "--floor", root);
    if (!request || !rewrites) {
      failed = true;
      break;
    }
    cold.push_back(request->milliseconds);
    coldProcessor.push_back(request->processor);
    kept.push_back(request->kept);
    floor.push_back(rewrites->milliseconds);
    floorProcessor.push_back(rewrites->processor);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (failed) {
    std::fprintf(stderr, "a sample failed under %s\n", root.c_str());
    return 1;
  }
  const double coldMedian = median(cold);
  const double floorMedian = median(floor);
  const std::size_t keptMedian = median(kept);
  std::printf("Cold record+forget of %d items on %lld entries, medians of %d fresh processes:\n", itemCount,
              static_cast<long long>(entryCount), samples);
  std::printf("                 elapsed                           processor\n");
  std::printf("  cold request   %8.2f ms (min %6.2f, max %6.2f)   %8.2f ms\n", coldMedian,
              *std::ranges::min_element(cold), *std::ranges::max_element(cold), median(coldProcessor));
  std::printf("  floor          %8.2f ms (min %6.2f, max %6.2f)   %8.2f ms\n", floorMedian,
              *std::ranges::min_element(floor), *std::ranges::max_element(floor), median(floorProcessor));
  std::printf("  ratio          %8.2fx\n", coldMedian / floorMedian);
  std::printf("Memory kept between requests:\n");
  std::printf("  kept bytes     %10zu\n", keptMedian);
  std::printf("  file bytes     %10zu\n", bytes.size());
  std::printf("  ratio          %8.2fx\n", static_cast<double>(keptMedian) / static_cast<double>(bytes.size()));
  return 0;
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--cold") return vantle::coldRequest(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--floor") return vantle::floorRequest(argv[2]);
  const int samples = argc == 2 ? std::max(1, std::atoi(argv[1])) : 11;
  return vantle::parent(samples);
}
