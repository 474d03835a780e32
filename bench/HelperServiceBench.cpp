// Requests over a real socket to the helper's own service objects (listener, delegate,
// HelperService, the standard operations with this machine's user database): the
// version query, and a move refused at the caller check (the benchmark runs as root,
// which is in no "admin" group here and brings no approval), which costs the version
// and count checks, the user database lookups and a request-log line. With 16 clients
// each holds its own connection; the time is the wall time of a request as one client
// sees it while the others run, and items per second is all clients' requests together.

#include <benchmark/benchmark.h>

#include <memory>

#include "helper/HelperListenerDelegate.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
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
    auto lifetime = HelperLifetime::make(platform::linuxFileSystem(), std::nullopt, [](auto, auto) {}, [] {});
    auto operations = std::make_shared<StandardOperations>(StandardOperations::Settings{
        platform::linuxFileSystem(), platform::systemUserDatabase(), AdministratorAuthorization::standard()});
    listener_ = std::move(*platform::ipc::Listener::listenAt(socket_));
    listener_->setDelegate(std::make_shared<HelperListenerDelegate>(lifetime, "requirement", std::move(operations),
                                                                    std::make_shared<platform::TaskGroup>()));
    (void)listener_->resume();
  }

  testing::TemporaryFolder folder_;
  std::string socket_ = folder_ / "helper.socket";
  std::unique_ptr<platform::ipc::Listener> listener_;
};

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

void VersionQuery(benchmark::State& state) { request(state, Protocol::protocolVersion, {}); }

void RefusedMove(benchmark::State& state) {
  request(state, Protocol::moveItemsToTrash,
          {27, PropertyList::Data{}, PropertyList::Array{"/Applications/Example.app"}});
}

BENCHMARK(VersionQuery)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(RefusedMove)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
