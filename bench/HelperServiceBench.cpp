// Requests over a real socket to the helper's own service objects (listener, delegate,
// HelperService, the standard operations with this machine's user database): the
// version query, and a move refused at the caller check (the benchmark runs as root,
// which is in no "admin" group here and brings no approval), which costs the version
// and count checks, the user database lookups (through the cache the helper keeps) and
// a request-log line. With 16 clients each holds its own connection; the time is the
// wall time of a request as one client sees it while the others run, and items per
// second is all clients' requests together. All clients are one account, so the
// per-account cap is raised to let 16 of them in.
//
// The floor: the same request frame's bytes, answered with the bytes of the helper's own
// reply to it, by a trivial server in this run (a thread per connection that reads a
// frame and writes the reply); its client writes the frame and reads the reply's bytes,
// nothing more. The ratio of a request to its floor is what the helper's layers and the
// client library add to the socket itself. The *Floor rows time the floor alone; the
// *BesideFloor rows give each client a connection to both and time a request and a floor
// exchange in turn, so that both sides see the same machine, and report the median of
// each (helper_ns, floor_ns, averaged over the clients) and their ratio. This machine is
// shared: run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
// A round trip costs about twice as much when the server's thread wakes on the other
// processor than the client's, and each side's threads settle on one or the other for a
// whole run, so the floor alone moves between runs (7 to 25 µs here) and the ratio with
// it; under `taskset -c 0` both sides are scheduled alike and the ratio is the work.

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "helper/HelperListenerDelegate.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Socket.h"
#include "platform/ipc/Wire.h"
#include "platform/posix/CachedUserDatabase.h"
#include "privileged/base/RequestLog.h"
#include "privileged/service/StandardOperations.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace vantle;
using platform::PropertyList;
namespace Protocol = VantleHelperProtocol;

class DiscardingSink final : public platform::LogSink {
 public:
  void write(const platform::LogLine&) override {}
};

// One helper for the whole run.
class Served {
 public:
  static Served& instance() {
    static Served served;
    return served;
  }
  [[nodiscard]] const std::string& socket() const { return socket_; }

 private:
  Served() {
    requestLog().setSink(std::make_shared<DiscardingSink>());
    auto lifetime = HelperLifetime::make(
        platform::linuxFileSystem(), std::nullopt, [](auto, auto) {}, [] {});
    auto operations = std::make_shared<StandardOperations>(StandardOperations::Settings{
        platform::linuxFileSystem(),
        std::make_shared<platform::CachedUserDatabase>(platform::systemUserDatabase(),
                                                       platform::CachedUserDatabase::systemSources()),
        AdministratorAuthorization::standard()});
    listener_ = std::move(*platform::ipc::Listener::listenAt(socket_));
    platform::ipc::Listener::Limits limits;
    limits.connectionsPerAccount = limits.connections;
    listener_->setLimits(limits);
    listener_->setDelegate(std::make_shared<HelperListenerDelegate>(lifetime, "requirement", std::move(operations),
                                                                    std::make_shared<platform::TaskGroup>()));
    (void)listener_->resume();
  }

  testing::TemporaryFolder folder_;
  std::string socket_ = folder_ / "helper.socket";
  std::unique_ptr<platform::ipc::Listener> listener_;
};

const PropertyList::Array& moveArguments() {
  static const PropertyList::Array arguments{27, PropertyList::Data{},
                                             PropertyList::Array{"/Applications/Example.app"}};
  return arguments;
}

// A request's frame as the client sends it, and the helper's reply to it, byte for byte.
struct Exchange {
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> reply;
};

Exchange exchange(std::string_view selector, const PropertyList::Array& arguments) {
  Exchange exchange;
  exchange.request = *platform::ipc::Wire::requestFrame({1, std::string(selector), arguments});
  auto socket = platform::ipc::Socket::connectTo(Served::instance().socket());
  if (!socket || !platform::ipc::Wire::writeFrame(socket->borrow(), exchange.request)) return exchange;
  auto body = platform::ipc::Wire::FrameReader().read(socket->borrow());
  if (!body) return exchange;
  const auto size = static_cast<std::uint32_t>(body->size());
  exchange.reply = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                    static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  exchange.reply.insert(exchange.reply.end(), body->begin(), body->end());
  return exchange;
}

// Reads until a whole frame is in buffer; false at end of file or an error.
bool receiveFrame(int fd, std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    if (buffer.size() >= 4) {
      const std::size_t size = std::size_t{buffer[0]} << 24 | std::size_t{buffer[1]} << 16 |
                               std::size_t{buffer[2]} << 8 | std::size_t{buffer[3]};
      if (buffer.size() >= 4 + size) return true;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
}

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The floor: answers every frame with one reply's bytes, a thread per connection.
class EchoServer {
 public:
  explicit EchoServer(std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {
    listening_ = std::move(*platform::ipc::Socket::listenAt(socket_, 0666, ::geteuid(), ::getegid()));
    accepting_ = std::jthread([this] {
      for (;;) {
        auto socket = platform::ipc::Socket::accept(listening_.borrow());
        if (!socket) return;  // shut down
        const std::lock_guard lock(mutex_);
        const int fd = socket->get();
        connections_.push_back(std::move(*socket));
        threads_.emplace_back([this, fd] {
          std::vector<std::uint8_t> buffer;
          while (receiveFrame(fd, buffer) && sendAll(fd, reply_)) {
          }
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listening_.get(), SHUT_RDWR);
    accepting_.join();
    for (const auto& connection : connections_) ::shutdown(connection.get(), SHUT_RDWR);
    threads_.clear();
  }
  [[nodiscard]] const std::string& socket() const { return socket_; }

 private:
  testing::TemporaryFolder folder_;
  std::string socket_ = folder_ / "echo.socket";
  platform::UniqueFd listening_;
  const std::vector<std::uint8_t> reply_;
  std::mutex mutex_;
  std::vector<platform::UniqueFd> connections_;
  std::vector<std::jthread> threads_;
  std::jthread accepting_;
};

// One floor server per kind of request, for the whole run.
const Exchange& floorExchange(std::string_view selector, const PropertyList::Array& arguments,
                              const EchoServer*& server) {
  static std::map<std::string_view, std::pair<Exchange, std::unique_ptr<EchoServer>>> floors;
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  auto& [kept, echo] = floors[selector];
  if (!echo) {
    kept = exchange(selector, arguments);
    echo = std::make_unique<EchoServer>(kept.reply);
  }
  server = echo.get();
  return kept;
}

void floor(benchmark::State& state, std::string_view selector, const PropertyList::Array& arguments) {
  const EchoServer* server = nullptr;
  const Exchange& bytes = floorExchange(selector, arguments, server);
  auto socket = platform::ipc::Socket::connectTo(server->socket());
  if (bytes.reply.empty() || !socket) {
    state.SkipWithError("no floor");
    return;
  }
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    if (!sendAll(socket->get(), bytes.request) || !receiveFrame(socket->get(), buffer) ||
        buffer.size() != bytes.reply.size()) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["request_bytes"] =
      benchmark::Counter(static_cast<double>(bytes.request.size()), benchmark::Counter::kAvgThreads);
  state.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(bytes.reply.size()), benchmark::Counter::kAvgThreads);
}

void request(benchmark::State& state, std::string_view selector, const PropertyList::Array& arguments) {
  auto client = platform::ipc::Client::connect(Served::instance().socket());
  if (!client) {
    state.SkipWithError("cannot connect");
    return;
  }
  const auto& method = Protocol::method(selector);
  for (auto _ : state) {
    auto reply = client->call(method, arguments);
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

void besideFloor(benchmark::State& state, std::string_view selector, const PropertyList::Array& arguments) {
  const EchoServer* server = nullptr;
  const Exchange& bytes = floorExchange(selector, arguments, server);
  auto client = platform::ipc::Client::connect(Served::instance().socket());
  auto echo = platform::ipc::Socket::connectTo(server->socket());
  if (bytes.reply.empty() || !client || !echo) {
    state.SkipWithError("cannot connect");
    return;
  }
  const auto& method = Protocol::method(selector);
  std::vector<double> helperTimes;
  std::vector<double> floorTimes;
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = client->call(method, arguments);
    const auto between = std::chrono::steady_clock::now();
    const bool echoed = sendAll(echo->get(), bytes.request) && receiveFrame(echo->get(), buffer);
    const auto end = std::chrono::steady_clock::now();
    if (!reply || !echoed) {
      state.SkipWithError("no reply");
      break;
    }
    helperTimes.push_back(std::chrono::duration<double, std::nano>(between - start).count());
    floorTimes.push_back(std::chrono::duration<double, std::nano>(end - between).count());
  }
  const double helper = median(helperTimes);
  const double floor = median(floorTimes);
  state.counters["helper_ns"] = benchmark::Counter(helper, benchmark::Counter::kAvgThreads);
  state.counters["floor_ns"] = benchmark::Counter(floor, benchmark::Counter::kAvgThreads);
  state.counters["ratio"] = benchmark::Counter(floor > 0 ? helper / floor : 0, benchmark::Counter::kAvgThreads);
}

void VersionQuery(benchmark::State& state) { request(state, Protocol::protocolVersion, {}); }

void RefusedMove(benchmark::State& state) { request(state, Protocol::moveItemsToTrash, moveArguments()); }

void VersionQueryFloor(benchmark::State& state) { floor(state, Protocol::protocolVersion, {}); }

void RefusedMoveFloor(benchmark::State& state) { floor(state, Protocol::moveItemsToTrash, moveArguments()); }

void VersionQueryBesideFloor(benchmark::State& state) { besideFloor(state, Protocol::protocolVersion, {}); }

void RefusedMoveBesideFloor(benchmark::State& state) {
  besideFloor(state, Protocol::moveItemsToTrash, moveArguments());
}

BENCHMARK(VersionQuery)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(VersionQueryFloor)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(VersionQueryBesideFloor)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(RefusedMove)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(RefusedMoveFloor)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(RefusedMoveBesideFloor)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
