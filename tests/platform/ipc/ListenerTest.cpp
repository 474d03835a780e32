/*
 * Runs a real listener on a socket in a temporary folder and talks to it with real clients, some
 * well behaved and some sending raw bytes. A request passes admission, the delegate's set-up and
 * the interface check before TestObject receives it and answers through its reply handle. The
 * tests follow connections through the delegate's counters, which other threads raise, so they
 * wait for a count before relying on it. Each fixture test starts with a default listener, and
 * those that need an admission check or limits replace it by calling start again.
 */
#include "platform/ipc/Listener.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ipc/Client.h"
#include "platform/plist/BinaryPropertyList.h"
#include "tests/platform/ipc/DeepRequest.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform::ipc {
namespace {

using namespace std::chrono_literals;
using Array = PropertyList::Array;
using Bytes = std::vector<std::uint8_t>;

// Each signature gives the selector, then the kinds of the arguments, then the kinds of the reply.
const MethodSignature kEcho{"echo:withReply:", {ValueKind::string}, {ValueKind::string}};
const MethodSignature kWhoAmI{"whoAmIWithReply:", {}, {ValueKind::integer, ValueKind::integer}};
const MethodSignature kLater{"later:withReply:", {ValueKind::integer}, {ValueKind::integer}};
const MethodSignature kSilent{"silentWithReply:", {}, {}};
const MethodSignature kTwice{"twiceWithReply:", {}, {ValueKind::integer}};

// Answers each method as its name says; the background replies run on threads it joins.
class TestObject : public ExportedObject {
 public:
  ~TestObject() override {
    // A std::thread destroyed while still joinable ends the whole process, so the object waits for
    // its late replies before it goes.
    for (auto& thread : background_) thread.join();
  }
  void receive(Message message, ReplyHandle reply) override {
    const std::string& selector = message.method->selector;
    if (selector == kEcho.selector) {
      reply.send(message.arguments);
    } else if (selector == kWhoAmI.selector) {
      // The current connection can be asked for here because receive runs on behalf of one; on the
      // background thread below it is null.
      const auto current = Connection::current();
      reply.send({static_cast<std::int64_t>(current->effectiveUserIdentifier()),
                  static_cast<std::int64_t>(current->processIdentifier())});
    } else if (selector == kLater.selector) {
      const auto delay = std::chrono::milliseconds(*message.arguments[0].int64());
      // The reply handle moves into the thread, since the message and the reply are gone once
      // receive returns. The value is copied for the same reason.
      background_.emplace_back([reply = std::move(reply), delay, value = message.arguments[0]]() mutable {
        std::this_thread::sleep_for(delay);
        EXPECT_EQ(Connection::current(), nullptr);
        reply.send({value});
      });
    } else if (selector == kTwice.selector) {
      // The first send uses up the reply, so the second reports false and nothing of it may reach
      // the client.
      EXPECT_TRUE(reply.send({1}));
      EXPECT_FALSE(reply.send({2}));
    }
    // kSilent lets its reply go unsent.
  }

 private:
  std::vector<std::thread> background_;
};

// Accepts each connection it is asked about, gives it a fresh TestObject and counts what happens
// to it. The counters are atomic because the listener's callbacks and the test read and write them
// from different threads.
class TestDelegate : public ListenerDelegate {
 public:
  void connectionArrived() override { ++arrived; }
  void connectionEnded() override { ++ended; }
  bool shouldAcceptNewConnection(Connection& connection) override {
    ++accepted;
    connection.setExportedInterface(Interface({kEcho, kWhoAmI, kLater, kSilent, kTwice}));
    connection.setExportedObject(std::make_shared<TestObject>());
    // The handler keeps a plain pointer to the delegate, so the delegate has to outlive the
    // connections; the fixture's member order sees to that.
    connection.setInvalidationHandler([this] {
      ++invalidated;
      invalidations.notify_all();
    });
    return true;
  }
  // Polls up to 1000 times at 5 ms, about five seconds in all. The final comparison is exact, so a
  // handler that ran too often fails too.
  bool waitForInvalidations(int count) {
    for (int i = 0; i < 1000 && invalidated.load() < count; ++i) std::this_thread::sleep_for(5ms);
    return invalidated.load() == count;
  }
  bool waitForEnded(int count) {
    for (int i = 0; i < 1000 && ended.load() < count; ++i) std::this_thread::sleep_for(5ms);
    return ended.load() == count;
  }
  std::atomic<int> arrived{0};
  std::atomic<int> ended{0};
  std::atomic<int> accepted{0};
  std::atomic<int> invalidated{0};
  std::condition_variable invalidations;
};

// A client whose reads give up after a while, so that a connection the listener should
// have closed fails the test instead of stopping it.
void giveUpReadingAfter(Client& client, std::chrono::seconds limit) {
  const timeval time{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(client.socket().get(), SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
}

// Whether a client of another account (a child process with that user id) is answered;
// none where this process may not take another user id.
std::optional<bool> answeredAs(uid_t user, const std::string& path) {
  // Taking another user id needs root; nullopt tells the caller that the question could not be
  // put, which is not the same as a refusal.
  if (::geteuid() != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The child leaves through _exit so that it runs none of the parent's exit handlers
    // or destructors.
    if (::setgid(20) != 0 || ::setuid(user) != 0) ::_exit(2);
    auto client = Client::connect(path);
    if (!client) ::_exit(3);
    giveUpReadingAfter(*client, std::chrono::seconds(10));
    ::_exit(client->call(kEcho, {"other"}) == Array{"other"} ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Just exit code 0 counts as answered. A child that could not connect, got no answer or was
  // killed by a signal gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes header(std::uint32_t length) {
  // The length goes out with its highest byte first: 300 becomes 0, 0, 1, 44.
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes framed(const Bytes& body) {
  const Bytes head = header(static_cast<std::uint32_t>(body.size()));
  Bytes bytes(head.size() + body.size());
  // The inner copy writes the header and returns the position after it, which is where the outer
  // copy puts the body.
  std::copy(body.begin(), body.end(), std::copy(head.begin(), head.end(), bytes.begin()));
  return bytes;
}

Bytes requestBody(std::int64_t id, const std::string& selector, Array arguments) {
  return *BinaryPropertyList::write(
      PropertyList::Dictionary{{"id", id}, {"selector", selector}, {"arguments", std::move(arguments)}});
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(Listener::Admission admission = {}, std::optional<Listener::Limits> limits = {}) {
    // The old listener ends before a new one takes the same path. On the call from SetUp there is
    // none yet, and the reset does nothing.
    listener_.reset();
    auto listener = Listener::listenAt(path_);
    ASSERT_TRUE(listener) << listener.error().description();
    listener_ = std::move(*listener);
    // Delegate, admission and limits are set before resume, so that the first connection already
    // meets them.
    listener_->setDelegate(delegate_);
    if (admission) listener_->setAdmission(std::move(admission));
    if (limits) listener_->setLimits(*limits);
    ASSERT_TRUE(listener_->resume());
  }
  Client connect() {
    auto client = Client::connect(path_);
    EXPECT_TRUE(client);
    return std::move(*client);
  }

  // Members are destroyed from the last to the first: the listener ends while the delegate it
  // calls and the folder holding its socket still exist.
  testing::TemporaryFolder folder_;
  std::string path_ = folder_ / "helper.socket";
  std::shared_ptr<TestDelegate> delegate_ = std::make_shared<TestDelegate>();
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, ServesAtASocketAnyoneMayReachOwnedByTheHelper) {
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // The mask keeps the permission bits and drops the file type, which was checked just above.
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  Client client = connect();
  EXPECT_EQ(client.call(kEcho, {"hello"}), Array{"hello"});
  EXPECT_EQ(delegate_->accepted, 1);
}

TEST_F(ListenerTest, TheCurrentConnectionNamesThePeerTheKernelSaw) {
  Client client = connect();
  // Client and listener share this process, so the peer the kernel reports is the test's own user
  // and process id.
  EXPECT_EQ(client.call(kWhoAmI, {}), (Array{static_cast<std::int64_t>(::geteuid()), ::getpid()}));
  EXPECT_EQ(Connection::current(), nullptr);
}

TEST_F(ListenerTest, RepliesComeInRequestOrderExceptThoseThatRunInTheBackground) {
  Client client = connect();
  // This request is sent first but sleeps 200 ms on its own thread, so both echoes overtake it and
  // its id comes last.
  const auto slow = client.send(kLater.selector, {200});
  const auto first = client.send(kEcho.selector, {"first"});
  const auto second = client.send(kEcho.selector, {"second"});
  ASSERT_TRUE(slow && first && second);
  std::vector<std::int64_t> order;
  for (int i = 0; i < 3; ++i) {
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    order.push_back(reply->id);
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{*first, *second, *slow}));
}

TEST_F(ListenerTest, EveryRequestIsAnsweredExactlyOnce) {
  Client client = connect();
  // The object drops this reply handle without sending. The client must still hear something, or
  // its call would wait without end.
  EXPECT_EQ(client.call(kSilent, {}),
            std::unexpected(Client::Failure{Client::Failure::Kind::layer, std::string(message(LayerError::noReply))}));
  EXPECT_EQ(client.call(kTwice, {}), Array{1});
  EXPECT_EQ(client.call(kEcho, {"after"}), Array{"after"});  // no stray second reply before it
}

TEST_F(ListenerTest, HostileFramesGetTheLayersErrorOrAClosedConnectionAndNeverReachTheObject) {
  const auto layer = [](LayerError error) { return std::optional<std::string>(std::string(message(error))); };
  // Each row gives the raw bytes, the error expected and the id it comes with. The id is 0 where
  // the frame could not be decoded far enough to learn one. Nesting shows the difference: 500
  // levels decode and fail as wrong arguments under id 9, while 100000 are refused by the reader
  // itself under id 0.
  const struct {
    const char* label;
    Bytes bytes;
    std::optional<std::string> error;  // none: the connection closes without an answer
    std::int64_t id;
    bool staysOpen;
  } cases[] = {
      {"length 0", header(0), layer(LayerError::undecodableFrame), 0, true},
      {"garbage", framed({1, 2, 3}), layer(LayerError::undecodableFrame), 0, true},
      {"not a dictionary", framed(*BinaryPropertyList::write(Array{1})), layer(LayerError::undecodableFrame), 0, true},
      {"no selector", framed(*BinaryPropertyList::write(PropertyList::Dictionary{{"id", 4}})),
       layer(LayerError::malformedMessage), 4, true},
      {"unknown selector", framed(requestBody(5, "deleteEverything:", {})), layer(LayerError::unknownSelector), 5,
       true},
      {"selector of another case", framed(requestBody(6, "ECHO:withReply:", {"x"})),
       layer(LayerError::unknownSelector), 6, true},
      {"wrong type", framed(requestBody(7, kEcho.selector, {PropertyList::Data{1}})), layer(LayerError::wrongArguments),
       7, true},
      {"wrong count", framed(requestBody(8, kEcho.selector, {"a", "b"})), layer(LayerError::wrongArguments), 8, true},
      {"deep nesting", framed(testing::deepRequestBody(9, kEcho.selector, 500)), layer(LayerError::wrongArguments), 9,
       true},
      {"nesting past the reader's limit", framed(testing::deepRequestBody(10, kEcho.selector, 100000)),
       layer(LayerError::undecodableFrame), 0, true},
      {"over 4 MiB", header((4u << 20) + 1), layer(LayerError::frameTooLarge), 0, false},
      {"truncated", [] {
         Bytes b = framed(requestBody(11, kEcho.selector, {"x"}));
         // The header still announces the full body, so the listener is left waiting for three
         // bytes that don't come.
         b.resize(b.size() - 3);
         return b;
       }(), std::nullopt, 0, false},
  };
  for (const auto& row : cases) {
    Client client = connect();
    ASSERT_TRUE(client.sendBytes(row.bytes)) << row.label;
    // Closing the sending side lets the listener see the end of the input, while the client can
    // still read an error that comes back.
    if (!row.staysOpen) ::shutdown(client.socket().get(), SHUT_WR);
    auto reply = client.receive();
    if (row.error) {
      ASSERT_TRUE(reply) << row.label;
      EXPECT_EQ(reply->id, row.id) << row.label;
      EXPECT_EQ(std::get<std::string>(reply->body), *row.error) << row.label;
    } else {
      EXPECT_EQ(reply.error().kind, Client::Failure::Kind::closed) << row.label;
    }
    if (row.staysOpen) {
      // A normal call on the same connection shows that the bad frame was consumed exactly and
      // that the listener is in step for the next one.
      EXPECT_EQ(client.call(kEcho, {"still here"}), Array{"still here"}) << row.label;
    } else if (row.error) {
      // For the oversized frame the error comes first and then the end of the connection, as the
      // body it announces is not going to be read.
      EXPECT_EQ(client.receive().error().kind, Client::Failure::Kind::closed) << row.label;
    }
  }
  Client next = connect();
  EXPECT_EQ(next.call(kEcho, {"next"}), Array{"next"});
}

TEST_F(ListenerTest, APeerTurnedAwayIsClosedBeforeAnythingIsReadAndNeverReachesTheDelegate) {
  std::promise<Socket::PeerCredentials> seen;
  start([&](BorrowedFd socket, const Socket::PeerCredentials& peer) {
    // Nothing has been read: the request the client sent is still waiting.
    char byte = 0;
    // Peeking leaves the byte in the socket's queue. Getting it here proves that the listener had
    // not read the request before asking for admission.
    EXPECT_EQ(::recv(socket.get(), &byte, 1, MSG_PEEK), 1);
    seen.set_value(peer);
    // No value means turned away; an admitted peer gets a Recheck, which may be empty.
    return std::nullopt;
  });
  Client client = connect();
  ASSERT_TRUE(client.send(kEcho.selector, {"x"}));
  EXPECT_EQ(client.receive().error().kind, Client::Failure::Kind::closed);
  const auto peer = seen.get_future().get();
  EXPECT_EQ(peer.process, ::getpid());
  EXPECT_EQ(peer.user, ::geteuid());
  // Both counters stay at zero: the connection was not offered to the delegate, so there was no
  // handler to run at its end.
  EXPECT_EQ(delegate_->accepted, 0);
  EXPECT_EQ(delegate_->invalidated, 0);
}

TEST_F(ListenerTest, APeerThatNoLongerPassesItsRecheckIsDisconnectedBeforeItsNextMessage) {
  auto checks = std::make_shared<std::atomic<int>>(0);
  start([checks](BorrowedFd, const Socket::PeerCredentials&) -> std::optional<Connection::Recheck> {
    // The count is raised before the comparison: the first message gives 1 < 2 and passes, the
    // second 2 < 2 and fails. The counter is shared because the recheck lives on in the connection
    // after start has returned.
    return [checks] { return ++*checks < 2; };
  });
  Client client = connect();
  EXPECT_EQ(client.call(kEcho, {"first"}), Array{"first"});
  EXPECT_EQ(client.call(kEcho, {"second"}).error().kind, Client::Failure::Kind::closed);
  EXPECT_EQ(*checks, 2);
  EXPECT_TRUE(delegate_->waitForInvalidations(1));
}

TEST_F(ListenerTest, InvalidationRunsOnceWhenTheClientLeavesAndWhenTheListenerEnds) {
  {
    Client client = connect();
    EXPECT_EQ(client.call(kEcho, {"x"}), Array{"x"});
  }
  EXPECT_TRUE(delegate_->waitForInvalidations(1));
  Client staying = connect();
  EXPECT_EQ(staying.call(kEcho, {"x"}), Array{"x"});
  listener_.reset();
  // There is no waiting here: reset must not return before the handlers of open connections have
  // run.
  EXPECT_EQ(delegate_->invalidated, 2);
  EXPECT_EQ(staying.receive().error().kind, Client::Failure::Kind::closed);
}

TEST_F(ListenerTest, ManyClientsAreServedInParallel) {
  // The clients belong to one account, so the cap per account is set to admit them together.
  start({}, Listener::Limits{.connectionsPerAccount = 16});
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      auto client = Client::connect(path_);
      ASSERT_TRUE(client);
      // Each holds a slow request; they all finish in about one delay, not sixteen.
      if (client->call(kLater, {50}) == Array{50}) ++answered;
      if (client->call(kEcho, {std::to_string(i)}) == Array{std::to_string(i)}) ++answered;
    });
  }
  for (auto& thread : clients) thread.join();
  // Sixteen clients with two right answers each make 32. A client that could not connect leaves
  // its thread early and the total falls short.
  EXPECT_EQ(answered, 32);
}

// A connection beyond its account's cap, or beyond the total, is closed at once and never
// set up; another account still gets in while one holds its whole share.
TEST_F(ListenerTest, EachAccountAndAllTogetherHoldAtMostTheirCapOfConnections) {
  ::chmod(folder_.path().c_str(), 0755);  // so that another account reaches the socket
  // Two places for the account and three in all leave exactly one that a different account can
  // take.
  start({}, Listener::Limits{.connectionsPerAccount = 2, .connections = 3});
  std::vector<Client> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect());
    // The answered call proves that this connection has taken its place before the next client
    // tries.
    EXPECT_EQ(held.back().call(kEcho, {"held"}), Array{"held"});
  }
  Client beyond = connect();
  giveUpReadingAfter(beyond, 10s);
  EXPECT_EQ(beyond.call(kEcho, {"beyond"}).error().kind, Client::Failure::Kind::closed);
  // The connection over the cap was closed before the delegate was asked, so the count stays at
  // the two that are held.
  EXPECT_EQ(delegate_->accepted, 2);

  const auto other = answeredAs(502, path_);
  if (!other) GTEST_SKIP() << "another account's client needs root";
  EXPECT_TRUE(*other) << "another account was locked out by one account's connections";
  // A place given back is a place to be had again.
  held.pop_back();
  // Two ends are expected: the other account's client, which left with its child process, and the
  // one just dropped. The refused connection was never set up and adds none.
  ASSERT_TRUE(delegate_->waitForInvalidations(2));
  Client again = connect();
  EXPECT_EQ(again.call(kEcho, {"again"}), Array{"again"});
}

TEST_F(ListenerTest, AConnectionBeyondTheTotalIsClosedForEveryAccount) {
  ::chmod(folder_.path().c_str(), 0755);
  // The cap per account is far off at 8, so a refusal here can come only from the total of 2.
  start({}, Listener::Limits{.connectionsPerAccount = 8, .connections = 2});
  std::vector<Client> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect());
    EXPECT_EQ(held.back().call(kEcho, {"held"}), Array{"held"});
  }
  Client beyond = connect();
  giveUpReadingAfter(beyond, 10s);
  EXPECT_EQ(beyond.call(kEcho, {"beyond"}).error().kind, Client::Failure::Kind::closed);
  const auto other = answeredAs(502, path_);
  // Without root this part is passed over and the rest of the test still runs.
  if (other) {
    EXPECT_FALSE(*other);
  }
  held.clear();
  // Places come free when the listener has noticed the clients leaving, not when they close, so
  // the next connection waits for both ends.
  ASSERT_TRUE(delegate_->waitForInvalidations(2));
  Client after = connect();
  EXPECT_EQ(after.call(kEcho, {"after"}), Array{"after"});
}

// A peer may not hold its thread by sending a frame slowly, or by sending nothing.
TEST_F(ListenerTest, AFrameMustArriveWholeWithinTheFrameTimeAndAnIdleConnectionIsClosed) {
  start({}, Listener::Limits{.frameTime = 300ms, .idleTime = 400ms});
  // The 200 letters make the frame long enough for the slow sender: at 10 ms a byte it needs more
  // than two seconds, against the 300 ms allowed.
  const Bytes whole = framed(requestBody(1, kEcho.selector, {std::string(200, 'x')}));
  const struct {
    const char* label;
    std::function<void(Client&)> send;
  } cases[] = {
      {"stops halfway through a frame", [&](Client& client) {
         ASSERT_TRUE(client.sendBytes(Bytes(whole.begin(), whole.begin() + 40)));
       }},
      {"sends a frame a byte at a time, each in time but the whole too slow", [&](Client& client) {
         for (std::size_t i = 0; i < whole.size(); ++i) {
           // A failed send is the expected end here, as the listener closes the connection while
           // the bytes are still trickling in.
           if (!client.sendBytes(Bytes{whole[i]})) return;
           std::this_thread::sleep_for(10ms);
         }
       }},
      {"sends only half a header", [&](Client& client) { ASSERT_TRUE(client.sendBytes(header(100))); }},
      {"sends nothing at all", [](Client&) {}},
  };
  for (const auto& row : cases) {
    Client client = connect();
    giveUpReadingAfter(client, 10s);
    const auto begun = std::chrono::steady_clock::now();
    row.send(client);
    EXPECT_EQ(client.receive().error().kind, Client::Failure::Kind::closed) << row.label;
    // The client gives up reading only after ten seconds, so an end within five has to be the
    // listener's doing.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << row.label;
  }
  // A client waiting for a reply longer than the idle time is not idle.
  Client waiting = connect();
  giveUpReadingAfter(waiting, 10s);
  // The reply takes 1000 ms, well past the idle time of 400 ms, and the call after it shows that
  // the connection was kept.
  EXPECT_EQ(waiting.call(kLater, {1000}), Array{1000});
  EXPECT_EQ(waiting.call(kEcho, {"after"}), Array{"after"});
}

// Whoever counts connections (the idle exit) sees each from before its admission to its
// end, admitted or not, so it never takes a connection being taken in for none.
TEST_F(ListenerTest, EveryConnectionIsCountedFromBeforeItsAdmissionToItsEnd) {
  // The start value of -1 can't come from the counters, so it would show that the admission check
  // did not run.
  auto seenAtAdmission = std::make_shared<std::atomic<int>>(-1);
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  start([this, seenAtAdmission, refuse](BorrowedFd, const Socket::PeerCredentials&)
            -> std::optional<Connection::Recheck> {
    *seenAtAdmission = delegate_->arrived - delegate_->ended;
    if (*refuse) return std::nullopt;
    // An empty recheck admits the peer with nothing to ask again later.
    return Connection::Recheck{};
  });
  {
    Client refused = connect();
    giveUpReadingAfter(refused, 10s);
    EXPECT_EQ(refused.call(kEcho, {"x"}).error().kind, Client::Failure::Kind::closed);
  }
  EXPECT_TRUE(delegate_->waitForEnded(1));
  // During admission one connection had arrived and none had ended, so the difference must be 1; a
  // 0 would let an idle exit take the process for unused.
  EXPECT_EQ(*seenAtAdmission, 1);
  *refuse = false;
  {
    Client admitted = connect();
    EXPECT_EQ(admitted.call(kEcho, {"x"}), Array{"x"});
    // The admitted connection is counted while its client is still open; the refused one has
    // already been taken off, so the difference is 2 - 1.
    EXPECT_EQ(delegate_->arrived - delegate_->ended, 1);
  }
  EXPECT_TRUE(delegate_->waitForEnded(2));
  EXPECT_EQ(delegate_->arrived, 2);
}

TEST_F(ListenerTest, AListenerEndedWhileAPeerIsBeingAdmittedEndsWithoutServingIt) {
  std::promise<void> admitting;
  start([&](BorrowedFd, const Socket::PeerCredentials&) -> std::optional<Connection::Recheck> {
    admitting.set_value();
    std::this_thread::sleep_for(200ms);  // the listener's end begins meanwhile
    return Connection::Recheck{};
  });
  Client client = connect();
  // Waiting for the promise makes sure that the check is already running when the listener is
  // ended; the 200 ms sleep keeps it running meanwhile.
  admitting.get_future().wait();
  listener_.reset();
  EXPECT_EQ(delegate_->accepted, 0);
  EXPECT_EQ(delegate_->arrived, 1);
  // Arrival and end still balance although the peer was never accepted, so a counter kept by the
  // delegate returns to zero.
  EXPECT_EQ(delegate_->ended, 1);
}

TEST(ListenerSocketTest, ASocketLeftByAnEarlierRunIsReplacedAndAnythingElseIsLeftAlone) {
  testing::TemporaryFolder folder;
  const std::string path = folder / "helper.socket";
  { ASSERT_TRUE(Listener::listenAt(path)); }  // leaves its socket file behind
  EXPECT_TRUE(Listener::listenAt(path));
  const std::string file = folder.writeFile("file", "keep");
  // A regular file at the path is not removed to make room; the call fails with EEXIST.
  EXPECT_EQ(Listener::listenAt(file).error(), PosixError(EEXIST));
  // A Unix socket address has room for about a hundred bytes of path, so a name of 200 can't be
  // bound.
  EXPECT_EQ(Listener::listenAt(folder / std::string(200, 'x')).error(), PosixError(ENAMETOOLONG));
}

// The service manager's protocol: a listening socket as descriptor 3, named by two
// variables for this process only.
TEST(ListenerSocketTest, TakesTheSocketTheServiceManagerPassedOnlyWhenItIsForThisProcess) {
  testing::TemporaryFolder folder;
  auto passed = Socket::listenAt(folder / "passed.socket", 0600, ::geteuid(), ::getegid());
  ASSERT_TRUE(passed);
  // The test needs number 3 for itself, so whatever is open there is kept under a number from 10
  // up. If nothing was open the result is negative and there is nothing to put back at the end.
  const int saved = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
  ASSERT_EQ(::dup2(passed->get(), 3), 3);

  ::setenv("LISTEN_PID", std::to_string(::getpid() + 1).c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  // The process id named is one higher than this one, so the socket is meant for another process
  // and must be left alone.
  EXPECT_FALSE(Socket::fromServiceManager().has_value());
  // The variables are cleared even after a refusal, so a program started later does not take them
  // for its own.
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  EXPECT_FALSE(Socket::fromServiceManager().has_value());  // nothing passed at all

  ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  {
    auto taken = Socket::fromServiceManager();
    // There are two answers inside each other: whether a socket was passed to this process, and
    // whether it could be taken over.
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->get(), 3);
    // The copy made by dup2 had no close-on-exec flag, so the flag found here was set while the
    // socket was taken over.
    EXPECT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    Listener listener(std::move(**taken));
    ASSERT_TRUE(listener.resume());
    EXPECT_TRUE(Client::connect(folder / "passed.socket"));
  }  // the listener closes descriptor 3 as it goes
  if (saved >= 0) {
    ::dup2(saved, 3);
    ::close(saved);
  }
}

}  // namespace
}  // namespace vantle::platform::ipc
