// A move request of 100 items through moveToTrash, beside the same 100 items moved by
// `gio trash` (GLib's command-line tool) in the same run. Each item is an application of
// a few files; the Trash already holds every one of their names, so each takes its second
// candidate name; the ledger holds 20000 entries, its limit, so each record also drops
// the oldest (with ledgerEntries 0 it starts empty). The helper resolves the caller's
// paths with the caller's own rights, as the service does. Both move within one file
// system, as the helper always does. The tree is made again, untimed, before each
// iteration. LedgerFloor is the ledger's floor in the same run: the same 20000-entry
// file rewritten durably twice, as a request's record and forget rewrite it, without
// decoding or encoding, since gio writes no durable record.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/posix/ActingFileSystem.h"
#include "privileged/base/RequestLog.h"
#include "bench/LedgerFloor.h"
#include "privileged/trash/LedgerFile.h"
#include "privileged/service/HelperOperations.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/StandardListsUnder.h"
#include "tests/support/TemporaryFolder.h"

extern char** environ;

namespace vantle {
namespace {

constexpr int itemCount = 100;
constexpr std::uint32_t ann = 501;

// The request log goes nowhere: the benchmark times the moves, not the system log.
class Silent : public platform::LogSink {
 public:
  void write(const platform::LogLine&) override {}
};

class Tree {
 public:
  Tree() {
    for (const char* folder : {"Applications", "private/var/db", "xdg/Trash/files", "xdg/Trash/info"}) {
      root.makeFolder(folder);
    }
    root.makeFolder("Users/ann/.Trash", 0700);
    ::chown((root / "Users/ann").c_str(), ann, 20);
    ::chown(trash().c_str(), ann, 20);
    root.makeFolder("private/var/db/com.quarnel.Vantle.Helper", 0700);
    for (int i = 0; i < itemCount; ++i) {
      root.makeFolder("Users/ann/.Trash/" + name(i));
      // gio tells a taken name by its information file.
      root.makeFolder("xdg/Trash/files/" + name(i));
      root.writeFile("xdg/Trash/info/" + name(i) + ".trashinfo",
                     "[Trash Info]\nPath=/" + name(i) + "\nDeletionDate=2026-01-01T00:00:00\n");
    }
  }

  static std::string name(int i) { return "App " + std::to_string(i) + ".app"; }
  [[nodiscard]] std::string trash() const { return root / "Users/ann/.Trash"; }
  [[nodiscard]] std::string dataPath() const { return root / "private/var/db/com.quarnel.Vantle.Helper"; }
  [[nodiscard]] std::string ledger() const { return dataPath() + "/moved.plist"; }

  // The 100 applications, and a Trash and a ledger of that many entries as before the
  // first request.
  std::vector<std::string> freshItems(std::int64_t ledgerEntries = HelperLedger::standardMaximumEntries) const {
    for (const std::string& folder : {trash(), root / "xdg/Trash/files", root / "xdg/Trash/info"}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string entryName = entry.path().filename();
        bool original = false;
        for (int i = 0; i < itemCount && !original; ++i) {
          original = entryName == name(i) || entryName == name(i) + ".trashinfo";
        }
        if (!original) std::filesystem::remove_all(entry.path());
      }
    }
    writeLedger(ledgerEntries);
    std::vector<std::string> items;
    for (int i = 0; i < itemCount; ++i) {
      const std::string bundle = "Applications/" + name(i);
      root.makeFolder(bundle + "/Contents/MacOS");
      root.makeFolder(bundle + "/Contents/Resources");
      root.writeFile(bundle + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
      root.writeFile(bundle + "/Contents/MacOS/program", std::string(4096, 'x'), 0755);
      root.writeFile(bundle + "/Contents/Resources/icon.icns", std::string(16384, 'i'));
      items.push_back(root / bundle);
    }
    // Written out, as an application and the ledger are long before a request: else the
    // request's flushes would also write out this setup, which gio, flushing nothing, skips.
    if (const int folder = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
      (void)::syncfs(folder);
      ::close(folder);
    }
    return items;
  }

  HelperOperations::MoveReply move(const std::vector<std::string>& items) const {
    return HelperOperations::moveToTrash(
        ann, 27, {}, items,
        [this](std::span<const std::uint8_t>) -> std::expected<HelperRequest::Caller, HelperRefusal> {
          return HelperRequest::Caller{ann, root / "Users/ann"};
        },
        [this](const HelperRequest::Caller& caller) {
          // The caller's paths are resolved with the caller's own rights, as the service does.
          auto view = platform::actingAs(platform::linuxFileSystem(), platform::FileCredentials{ann, 20, {20}});
          return PrivilegedPathPolicy(platform::linuxFileSystem(),
                                      {caller.user, caller.homeDirectory, std::move(view)}, lists(), std::nullopt,
                                      root.path(), 0);
        },
        [this]() -> HelperLedger::Pointer {
          auto made = HelperLedger::make(dataFolder, HelperLedger::standardMaximumEntries);
          return made ? *made : nullptr;
        });
  }

  // gio trash with the items, its Trash in this tree; true when it succeeded.
  bool gioTrash(const std::vector<std::string>& items) const {
    std::vector<std::string> arguments{"gio", "trash"};
    arguments.insert(arguments.end(), items.begin(), items.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string data = "XDG_DATA_HOME=" + root / "xdg";
    std::string home = "HOME=" + root / "Users/ann";
    std::string local = "GIO_USE_VFS=local";
    char* environment[] = {data.data(), home.data(), local.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, "/usr/bin/gio", nullptr, nullptr, argv.data(), environment) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  PrivilegedPathPolicy::Lists lists() const {
    return testing::standardListsUnder(root.path());
  }

  void writeLedger(std::int64_t count) const {
    const auto encoded = [](std::int64_t n) {
      return LedgerFile::encode(bench::fullLedger(n, 9000000000, std::nullopt, ann)).value();
    };
    static const std::vector<std::uint8_t> full = encoded(HelperLedger::standardMaximumEntries);
    static const std::vector<std::uint8_t> empty = encoded(0);
    const std::vector<std::uint8_t>& bytes = count == 0 ? empty : full;
    std::ofstream(ledger(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ::chmod(ledger().c_str(), 0600);
  }

  // Roots are taken only where root alone may write.
  std::unique_ptr<testing::TemporaryFolder> closed = testing::closedTemporaryFolder();
  testing::TemporaryFolder& root = *closed;
  // One for every request, as the service keeps one.
  DataFolder::Pointer dataFolder =
      DataFolder::make(platform::linuxFileSystem(), root / "private/var/db/com.quarnel.Vantle.Helper", ::geteuid())
          .value();
};

void MoveHundredApplicationsThroughTheHelper(benchmark::State& state) {
  const auto previous = requestLog().setSink(std::make_shared<Silent>());
  const Tree tree;
  for (auto _ : state) {
    state.PauseTiming();
    const auto items = tree.freshItems(state.range(0));
    state.ResumeTiming();
    const auto reply = tree.move(items);
    if (reply.moved.size() != static_cast<std::size_t>(itemCount)) {
      state.SkipWithError("not every item was moved");
      break;
    }
  }
  requestLog().setSink(previous);
}
BENCHMARK(MoveHundredApplicationsThroughTheHelper)
    ->ArgName("ledgerEntries")
    ->Arg(0)
    ->Arg(HelperLedger::standardMaximumEntries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void MoveHundredApplicationsWithGioTrash(benchmark::State& state) {
  if (::access("/usr/bin/gio", X_OK) != 0) {
    state.SkipWithError("/usr/bin/gio is not installed (Debian's libglib2.0-bin)");
    return;
  }
  const Tree tree;
  for (auto _ : state) {
    state.PauseTiming();
    const auto items = tree.freshItems();
    state.ResumeTiming();
    if (!tree.gioTrash(items)) {
      state.SkipWithError("gio trash failed");
      break;
    }
  }
}
BENCHMARK(MoveHundredApplicationsWithGioTrash)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ledger's floor: the tree's full ledger file read whole and written back through the
// same calls in its data folder, twice, the first round ending as record does (the file
// and the folder flushed), the second as forget does (only the flush before the rename).
void LedgerFloor(benchmark::State& state) {
  const Tree tree;
  (void)tree.freshItems();
  platform::FileSystem& fs = *platform::linuxFileSystem();
  const auto folder = DirectoryHandle::openPath(platform::linuxFileSystem(), tree.dataPath());
  if (!folder) {
    state.SkipWithError("cannot open the data folder");
    return;
  }
  for (auto _ : state) {
    for (const bool durable : {true, false}) {
      std::vector<std::uint8_t> memory;
      if (!bench::rewriteLedger(fs, **folder, durable, memory)) {
        state.SkipWithError("rewrite failed");
        return;
      }
    }
  }
}
BENCHMARK(LedgerFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantle
