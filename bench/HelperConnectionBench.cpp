// What a connection costs beyond the socket: the real `vantle` program asks the real
// VantleHelper for the protocol version, beside the same program asking a bare server
// that answers at once (the floor). Both sides start the same installed client (root's,
// set-group-ID to the client's group, in a folder chain only root can change), so the
// program start, the connect and one round trip are in both; the difference is the
// helper's own share: accepting, the connection's thread, the admission (peer
// credentials, group, pidfd, /proc, the image's signature, the closed chain) and the
// first answer. The floor server reads the request frame and writes the version reply's
// bytes, from one thread, with nothing else.
//
// The helper is the real binary, handed a socket in a temporary folder as the service
// manager would hand it one, with a group file that names its client group. Its request
// log goes where the helper's always goes (syslog).
//
// Under load, 16 other clients hammer the same helper meanwhile, each on a connection of
// its own, a version query and a move refused at the caller check in turn: 4 processes
// of 4 clients each, under 4 accounts of their own so that no per-account cap is reached.
// They are this program itself, signed as the application and installed as the client
// is, so the helper admits them as it admits the client and rechecks them before each
// message. The helper and floor runs alternate, so that both see the same load.
//
// Counters: the median times of a helper run and a floor run, their difference, the
// median of the differences within each pair, and the load's answers per second (0 when
// quiet). Run as root; the run takes about a minute.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/Socket.h"
#include "platform/ipc/Wire.h"
#include "privileged/base/HelperIdentity.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/ActivatedHelper.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/InstalledClient.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace vantle;
using platform::PropertyList;
using Clock = std::chrono::steady_clock;
namespace Protocol = VantleHelperProtocol;

constexpr const char* loadClientFlag = "--load-client";
constexpr int loadProcesses = 4;
constexpr int clientsPerProcess = 4;
constexpr uid_t firstLoadAccount = 60001;

// Runs program with arguments, output thrown away; its wall time, or none when it failed.
std::optional<double> timedRun(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// Answers every connection's one request at once with the version reply's bytes.
class FloorServer {
 public:
  explicit FloorServer(std::string path) : path_(std::move(path)) {
    listening_ = std::move(*platform::ipc::Socket::listenAt(path_, 0666, ::geteuid(), ::getegid()));
    reply_ = *platform::ipc::Wire::replyFrame(1, {HelperIdentity::protocolVersion});
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto socket = platform::ipc::Socket::accept(listening_.borrow());
        if (!socket || stop.stop_requested()) continue;
        if (platform::ipc::Wire::FrameReader().read(socket->borrow())) {
          (void)platform::ipc::Wire::writeFrame(socket->borrow(), reply_);
        }
      }
    });
  }
  ~FloorServer() {
    thread_.request_stop();
    (void)platform::ipc::Socket::connectTo(path_);  // wakes the accept
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::UniqueFd listening_;
  std::vector<std::uint8_t> reply_;
  std::jthread thread_;
};

// The installed programs, the helper and the floor, for the whole run.
class Setup {
 public:
  static Setup& instance() {
    static Setup setup;
    return setup;
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& client() const { return client_; }
  [[nodiscard]] const std::string& loadClient() const { return loadClient_; }
  [[nodiscard]] const std::string& helperSocket() const { return helperSocket_; }
  [[nodiscard]] const std::string& floorSocket() const { return floor_->path(); }

 private:
  Setup() {
    closed_ = testing::closedTemporaryFolder();
    if (!closed_) return;
    client_ = *closed_ / "vantle";
    loadClient_ = *closed_ / "load-client";
    helperSocket_ = *closed_ / "helper.socket";
    auto listening = platform::ipc::Socket::listenAt(helperSocket_, 0666, ::geteuid(), ::getegid());
    if (!listening || !testing::installClient(VANTLE_CLIENT, client_) ||
        !testing::installClient(VANTLE_BENCH_PROGRAM, loadClient_)) {
      return;
    }
    const std::string groups = testing::clientGroupFile(*closed_);
    helper_ = std::make_unique<testing::ActivatedHelper>(VANTLE_HELPER, listening->borrow(), groups);
    floor_ = std::make_unique<FloorServer>(*closed_ / "floor.socket");
    // The helper has started once it answers.
    for (int attempt = 0; attempt < 200 && !ready_; ++attempt) {
      ready_ = timedRun(client_, {"--socket", helperSocket_, "version"}).has_value();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::unique_ptr<testing::TemporaryFolder> closed_;
  std::string client_;
  std::string loadClient_;
  std::string helperSocket_;
  std::unique_ptr<testing::ActivatedHelper> helper_;
  std::unique_ptr<FloorServer> floor_;
  bool ready_ = false;
};

// The load: processes of this program in load-client mode, stopped by closing their
// standard input; each writes how many answers its clients had before it ends.
class Load {
 public:
  Load(const Setup& setup, int processes) {
    for (int i = 0; i < processes; ++i) {
      int input[2];
      int output[2];
      if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
      const std::string account = std::to_string(firstLoadAccount + static_cast<uid_t>(i));
      const std::string clients = std::to_string(clientsPerProcess);
      const std::string& program = setup.loadClient();
      char* argv[] = {const_cast<char*>(program.c_str()),
                      const_cast<char*>(loadClientFlag),
                      const_cast<char*>(setup.helperSocket().c_str()),
                      const_cast<char*>(account.c_str()),
                      const_cast<char*>(clients.c_str()),
                      nullptr};
      char* envp[] = {nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, input[0], 0);
      posix_spawn_file_actions_adddup2(&actions, output[1], 1);
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
      posix_spawn_file_actions_destroy(&actions);
      ::close(input[0]);
      ::close(output[1]);
      if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return;
      }
      running_.push_back({pid, platform::UniqueFd(input[1]), platform::UniqueFd(output[0])});
    }
    // Every client connected and hammering.
    std::this_thread::sleep_for(std::chrono::milliseconds(processes > 0 ? 500 : 0));
    start_ = Clock::now();
  }
  // All answers the load had per second, from its start to now; it stops.
  double stop() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::uint64_t answers = 0;
    for (auto& process : running_) {
      process.input.reset();
      std::uint64_t count = 0;
      if (::read(process.output.get(), &count, sizeof count) == sizeof count) answers += count;
      ::waitpid(process.pid, nullptr, 0);
    }
    running_.clear();
    return seconds > 0 ? static_cast<double>(answers) / seconds : 0;
  }
  ~Load() { (void)stop(); }

 private:
  struct Running {
    pid_t pid;
    platform::UniqueFd input;
    platform::UniqueFd output;
  };
  std::vector<Running> running_;
  Clock::time_point start_ = Clock::now();
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void ConnectionCost(benchmark::State& state) {
  Setup& setup = Setup::instance();
  if (!setup.ready()) {
    state.SkipWithError("cannot start the helper (run as root, with a closed folder such as /var/lib)");
    return;
  }
  const int loadClients = static_cast<int>(state.range(0));
  Load load(setup, loadClients / clientsPerProcess);
  const std::vector<std::string> helper{"--socket", setup.helperSocket(), "version"};
  const std::vector<std::string> floor{"--socket", setup.floorSocket(), "version"};
  std::vector<double> helperTimes;
  std::vector<double> floorTimes;
  bool first = true;
  for (auto _ : state) {
    // Alternating which goes first, so that neither always follows the other.
    const auto one = timedRun(setup.client(), first ? helper : floor);
    const auto other = timedRun(setup.client(), first ? floor : helper);
    if (!one || !other) {
      state.SkipWithError("the client failed");
      break;
    }
    helperTimes.push_back(first ? *one : *other);
    floorTimes.push_back(first ? *other : *one);
    first = !first;
  }
  const double loadRate = load.stop();
  const double helperMedian = median(helperTimes);
  const double floorMedian = median(floorTimes);
  // Each pair ran back to back, so its difference is the least touched by the load's swings.
  std::vector<double> differences;
  for (std::size_t i = 0; i < helperTimes.size(); ++i) differences.push_back(helperTimes[i] - floorTimes[i]);
  state.counters["helper_us"] = helperMedian;
  state.counters["floor_us"] = floorMedian;
  state.counters["difference_us"] = helperMedian - floorMedian;
  state.counters["paired_difference_us"] = median(differences);
  state.counters["load_answers_per_s"] = loadRate;
}

BENCHMARK(ConnectionCost)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(800)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Load-client mode: as account, clients connections each asking in turn until standard
// input closes; then writes the number of answers to standard output.
int runLoadClients(const std::string& socket, uid_t account, int clients) {
  const gid_t group = ::getegid();  // the client group this copy is installed with
  if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
      ::setresuid(account, account, account) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0) {
    return 1;
  }
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::atomic<bool> stopping = false;
  std::atomic<std::uint64_t> answers = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      const auto& version = Protocol::method(Protocol::protocolVersion);
      const auto& move = Protocol::method(Protocol::moveItemsToTrash);
      const PropertyList::Array moveArguments{HelperIdentity::protocolVersion, PropertyList::Data{},
                                              PropertyList::Array{"/Applications/Example.app"}};
      while (!stopping) {
        auto client = platform::ipc::Client::connect(socket);
        if (!client) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        while (!stopping && client->call(version, {}) && client->call(move, moveArguments)) answers += 2;
      }
    });
  }
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  stopping = true;
  threads.clear();
  const std::uint64_t total = answers;
  return ::write(1, &total, sizeof total) == sizeof total ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], loadClientFlag) == 0) {
    return runLoadClients(argv[2], static_cast<uid_t>(std::stoul(argv[3])), std::stoi(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
