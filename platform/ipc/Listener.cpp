#include "platform/ipc/Listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/process/Thread.h"

namespace vantle::platform::ipc {

struct Listener::Shared {
  // A connection's thread marks its entry done as the last thing it does with the
  // listener and wakes the accepting thread, which joins it and only then gives its
  // account's place back: a place is held until its thread is gone, so the threads never
  // outnumber the places.
  struct Running {
    bool done = false;
    std::uint32_t account = 0;
    Thread thread;
    std::weak_ptr<Connection> connection;
  };

  std::mutex mutex;
  std::condition_variable ended;  // a connection's thread is done
  bool stopping = false;
  std::list<Running> connections;
  // Places held, admitted or not, by account and in all.
  std::map<std::uint32_t, std::size_t> perAccount;
  std::size_t total = 0;
  Thread acceptThread;

  // Takes a place for the account; false when either cap is reached. Under the lock.
  bool take(std::uint32_t account, const Limits& limits) {
    auto& held = perAccount[account];
    if (held >= limits.connectionsPerAccount || total >= limits.connections) {
      if (held == 0) perAccount.erase(account);
      return false;
    }
    ++held;
    ++total;
    return true;
  }
  void release(std::uint32_t account) {
    const std::lock_guard lock(mutex);
    releaseLocked(account);
  }
  void releaseLocked(std::uint32_t account) {
    if (auto it = perAccount.find(account); it != perAccount.end() && --it->second == 0) perAccount.erase(it);
    --total;
  }
};

PosixResult<std::unique_ptr<Listener>> Listener::listenAt(const std::string& path) {
  auto fd = Socket::listenAt(path, 0666, ::geteuid(), ::getegid());
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<Listener>(std::move(*fd));
}

PosixResult<std::unique_ptr<Listener>> Listener::forService(const std::string& path) {
  if (auto passed = Socket::fromServiceManager()) {
    if (!*passed) return std::unexpected(passed->error());
    return std::make_unique<Listener>(std::move(**passed));
  }
  return listenAt(path);
}

Listener::Listener(UniqueFd listening)
    : listening_(std::move(listening)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      finished_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      shared_(std::make_shared<Shared>()) {}

Listener::~Listener() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  const std::uint64_t one = 1;
  if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
  shared_->acceptThread.join();
  std::list<Shared::Running> connections;
  {
    std::unique_lock lock(shared_->mutex);
    for (auto& running : shared_->connections) {
      if (auto connection = running.connection.lock()) connection->invalidate();
    }
    shared_->ended.wait(lock, [this] {
      return std::all_of(shared_->connections.begin(), shared_->connections.end(),
                         [](const Shared::Running& running) { return running.done; });
    });
    connections.swap(shared_->connections);
  }
  for (auto& running : connections) running.thread.join();
}

void Listener::reapFinished() {
  std::list<Shared::Running> finished;
  {
    const std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->connections.begin(); it != shared_->connections.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), shared_->connections, it);
      it = next;
    }
  }
  for (auto& running : finished) {
    running.thread.join();
    shared_->release(running.account);
  }
}

PosixResult<void> Listener::resume() {
  if (!wake_ || !finished_) return std::unexpected(PosixError(EMFILE));
  auto thread = Thread::start(256 * 1024, [this] { acceptLoop(); });
  if (!thread) return std::unexpected(thread.error());
  shared_->acceptThread = std::move(*thread);
  return {};
}

void Listener::acceptLoop() {
  for (;;) {
    pollfd watched[3] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {finished_.get(), POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    if (watched[2].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(finished_.get(), &count, sizeof count);
      reapFinished();
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    // Counted before the accept, so that whoever counts connections (the idle exit)
    // never sees none while one is being taken in.
    if (delegate_) delegate_->connectionArrived();
    auto socket = Socket::accept(listening_.borrow());
    if (!socket) {
      if (delegate_) delegate_->connectionEnded();
      const int code = socket.error().code();
      // The peer gave up before we accepted: nothing to do. No descriptors left: wait
      // for some connection to close rather than spin.
      if (code == ECONNABORTED || code == EAGAIN) continue;
      if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    reapFinished();
    // The kernel's word on the account costs one socket option, whatever the peer is.
    const auto peer = Socket::peerCredentials(socket->borrow());
    bool placed = false;
    if (peer) {
      const std::lock_guard lock(shared_->mutex);
      placed = !shared_->stopping && shared_->take(peer->user, limits_);
    }
    if (!placed) {
      socket->reset();
      if (delegate_) delegate_->connectionEnded();
      continue;
    }
    // A peer that never reads cannot hold its thread in a write for ever.
    (void)Socket::setSendTimeout(socket->borrow(), limits_.frameTime);
    if (!startConnection(std::move(*socket), peer->user) && delegate_) delegate_->connectionEnded();
  }
}

bool Listener::startConnection(UniqueFd socket, std::uint32_t account) {
  const std::lock_guard lock(shared_->mutex);
  auto& running = shared_->connections.emplace_back();
  running.account = account;
  // The socket is shared with the body, which runs only if the thread starts. The entry
  // stays where it is until its thread is done, so the body may fill it in.
  auto owned = std::make_shared<UniqueFd>(std::move(socket));
  auto thread = Thread::start(stackSize_, [this, owned, shared = shared_, slot = &running] {
    const auto finish = [&] {
      owned->reset();
      if (delegate_) delegate_->connectionEnded();
      {
        const std::lock_guard lock(shared->mutex);
        slot->done = true;
      }
      // The listener's end joins this thread, so its descriptors are still there.
      const std::uint64_t one = 1;
      (void)!::write(finished_.get(), &one, sizeof one);
      shared->ended.notify_all();
    };
    auto peer = Socket::peerCredentials(owned->borrow());
    if (!peer) return finish();
    std::optional<Connection::Recheck> recheck = Connection::Recheck{};
    if (admission_) recheck = admission_(owned->borrow(), *peer);
    if (!recheck) return finish();
    auto connection = Connection::make(std::move(*owned), *peer);
    connection->setRecheck(std::move(*recheck));
    connection->setTimeLimits(limits_.frameTime, limits_.idleTime);
    bool stopping = false;
    {
      const std::lock_guard lock(shared->mutex);
      stopping = shared->stopping;
      if (!stopping) slot->connection = connection;
    }
    // finish takes the lock itself.
    if (!stopping && delegate_ && delegate_->shouldAcceptNewConnection(*connection)) connection->serve();
    // The socket closes once no reply still owed holds the connection.
    connection.reset();
    finish();
  });
  if (!thread) {
    shared_->connections.pop_back();
    shared_->releaseLocked(account);
    return false;
  }
  running.thread = std::move(*thread);
  return true;
}

}  // namespace vantle::platform::ipc
