/*
 * Tests the helper's service at two depths. HelperServiceTest hands requests straight to the
 * service, with scripted operations behind it, and reads the replies from the other end of a
 * socket pair. HelperOverSocketTest sends them through a listener, its delegate and the standard
 * operations, with a shell script in place of launchctl. Both watch the lifetime's counts, which
 * must return to zero once requests and connections end, because the idle exit depends on them.
 */
#include "helper/HelperService.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "helper/HelperListenerDelegate.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "privileged/base/RequestLog.h"
#include "privileged/service/StandardOperations.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/FakeUserDatabase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using platform::PropertyList;
using platform::ipc::Client;
using Array = PropertyList::Array;
namespace Protocol = VantleHelperProtocol;

constexpr std::uint32_t kAnn = 501;

// Operations that answer as the test says and remember who asked.
class ScriptedOperations : public ServiceOperations {
 public:
  // The user is recorded before the throw, so a failing call still shows who asked. The trash path
  // keeps what follows the last slash: /Applications/A.app gives /Users/ann/.Trash/A.app. The
  // refusals in the reply stay as they were made.
  MoveReply moveToTrash(User user, std::int64_t, Approval, const std::vector<std::string>& paths) override {
    users.push_back(user);
    if (throwing) throw std::runtime_error("failed");
    MoveReply reply;
    for (const auto& path : paths) reply.moved[path] = "/Users/ann/.Trash/" + path.substr(path.rfind('/') + 1);
    return reply;
  }
  std::optional<std::string> putBack(User user, std::int64_t, Approval, const std::string&,
                                     const std::string&) override {
    users.push_back(user);
    return answer;
  }
  std::optional<std::string> moveLedgerToTrash(User user, std::int64_t) override {
    users.push_back(user);
    return answer;
  }
  std::optional<std::string> makeTrash(User user, std::int64_t, Approval) override {
    users.push_back(user);
    return answer;
  }
  // The plan ignores the command and label it is given: it returns either planRefusal or these two
  // fixed words, so a test chooses the outcome by setting one field.
  std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(User user, std::int64_t, Approval,
                                                                           const std::string&,
                                                                           const std::string&) override {
    users.push_back(user);
    if (planRefusal) return std::unexpected(*planRefusal);
    return std::vector<std::string>{"kickstart", "system/com.example.job"};
  }
  // Blocks until the test sets runMayEnd, which lets a test look at the service while a command is
  // in progress. A promise can be set once, so one fixture can go through here once. The answer is
  // read after the wait, so a test may still choose it while the command runs.
  std::optional<std::string> runDaemonCommand(const std::vector<std::string>&, User, std::stop_token) override {
    runStarted.set_value();
    runMayEnd.get_future().wait();
    return answer;
  }

  // One entry for each call that names a user, in order, runDaemonCommand aside; nullopt stands
  // for a request that came with no current connection.
  std::vector<User> users;
  // Shared by the operations that reply with an optional text: nullopt becomes a reply with no
  // elements, a text becomes a reply with that one element.
  std::optional<std::string> answer;
  std::optional<HelperRefusal> planRefusal;
  bool throwing = false;
  std::promise<void> runStarted;
  std::promise<void> runMayEnd;
};

// A service on one end of a socket pair and a client on the other; the service's
// connection names account 501 unless a test takes it away.
class HelperServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The credentials are stated here, not read from the socket, so the requests come from account
    // 501 whoever runs the tests.
    connection_ = platform::ipc::Connection::make(platform::UniqueFd(fds[0]), {::getpid(), kAnn, 20});
    client_.emplace(platform::UniqueFd(fds[1]));
  }

  // Delivers one request as the connection layer would, the connection current or not.
  Client::Result<Array> call(std::string_view selector, Array arguments, bool withConnection = true) {
    const auto& method = Protocol::method(selector);
    // The argument types are checked here because the request goes to the service directly; a
    // mistake in a test's own arguments then shows up as such.
    EXPECT_TRUE(platform::ipc::Interface::matches(method.arguments, arguments));
    const std::int64_t id = ++lastId_;
    {
      // CurrentConnection lives for the length of this block, so the service can find the user
      // during receive and not afterwards. Without it the reply still has a way back, since the
      // reply handle holds the connection itself.
      std::optional<platform::ipc::CurrentConnection> current;
      if (withConnection) current.emplace(connection_);
      service_.receive({id, &method, std::move(arguments)}, platform::ipc::ReplyHandle(connection_, id));
    }
    // Waits for the reply, so it cannot be used for a command whose end the same test has yet to
    // allow.
    return client_->wait(id);
  }

  HelperLifetime::Counts counts() const { return lifetime_->counts(); }

  std::shared_ptr<ScriptedOperations> operations_ = std::make_shared<ScriptedOperations>();
  // The scheduler drops the checks it is given and the exit does nothing, so no idle exit can
  // disturb the counts in these tests.
  HelperLifetime::Pointer lifetime_ =
      HelperLifetime::make(platform::linuxFileSystem(), std::nullopt, [](auto, auto) {}, [] {});
  std::shared_ptr<platform::TaskGroup> tasks_ = std::make_shared<platform::TaskGroup>();
  // Built from the three members above, so it must be declared after them.
  HelperService service_{lifetime_, operations_, tasks_};
  platform::ipc::Connection::Pointer connection_;
  std::optional<Client> client_;
  std::int64_t lastId_ = 0;
};

TEST_F(HelperServiceTest, TheVersionQueryAnswers27WithoutTouchingTheLifetimeOrTheOperations) {
  EXPECT_EQ(call(Protocol::protocolVersion, {}), Array{27});
  // Answered even with no connection to name a user.
  EXPECT_EQ(call(Protocol::protocolVersion, {}, false), Array{27});
  EXPECT_EQ(counts(), HelperLifetime::Counts{});
  EXPECT_TRUE(operations_->users.empty());
}

TEST_F(HelperServiceTest, EveryOtherRequestIsOneRequestForTheLifetimeAndCarriesTheConnectionsUser) {
  const PropertyList::Data approval(32, 1);
  const struct {
    std::string_view selector;
    Array arguments;
  } cases[] = {
      {Protocol::moveItemsToTrash, {27, approval, Array{"/Applications/A.app"}}},
      {Protocol::restoreItem, {27, approval, "/Users/ann/.Trash/A.app", "/Applications/A.app"}},
      {Protocol::moveLedgerToTrash, {27}},
      {Protocol::makeTrash, {27, approval}},
  };
  // Each request moves this count on by two and leaves the other two counts at zero: 2 after the
  // first row, 8 after the fourth. runDaemonCommand has no row, because its scripted run would
  // block until runMayEnd is set.
  std::uint64_t generation = 0;
  for (const auto& row : cases) {
    EXPECT_TRUE(call(row.selector, row.arguments)) << row.selector;
    generation += 2;
    EXPECT_EQ(counts(), (HelperLifetime::Counts{0, 0, generation})) << row.selector;
  }
  // The same request without a current connection still reaches the operations, with nullopt as
  // its user.
  EXPECT_TRUE(call(Protocol::makeTrash, {27, approval}, false));
  EXPECT_EQ(operations_->users, (std::vector<ServiceOperations::User>{kAnn, kAnn, kAnn, kAnn, std::nullopt}));
}

TEST_F(HelperServiceTest, RepliesCarryTheMapsAndANullOrAMessage) {
  // A move answers with two dictionaries: what was moved and where to, then what was refused,
  // which has no entries here.
  EXPECT_EQ(call(Protocol::moveItemsToTrash, {27, PropertyList::Data{}, Array{"/Applications/A.app"}}),
            (Array{PropertyList::Dictionary{{"/Applications/A.app", "/Users/ann/.Trash/A.app"}},
                   PropertyList::Dictionary{}}));
  EXPECT_EQ(call(Protocol::makeTrash, {27, PropertyList::Data{}}), Array{});
  operations_->answer = "";
  EXPECT_EQ(call(Protocol::makeTrash, {27, PropertyList::Data{}}), Array{""});
  operations_->answer = "There\u2019s no Trash to move this to.";
  EXPECT_EQ(call(Protocol::moveLedgerToTrash, {27}), Array{"There\u2019s no Trash to move this to."});
}

TEST_F(HelperServiceTest, AnOperationThatFailsStillAnswersOnceAndEndsItsRequest) {
  operations_->throwing = true;
  // The exception does not reach the test. The client gets an error in place of a reply, so it is
  // not left waiting.
  EXPECT_EQ(call(Protocol::moveItemsToTrash, {27, PropertyList::Data{}, Array{"/a"}}).error().text,
            message(platform::ipc::LayerError::noReply));
  // The request must be counted out on the failing path too, or the helper would look busy from
  // then on.
  EXPECT_EQ(counts().requests, 0);
  EXPECT_EQ(call(Protocol::protocolVersion, {}), Array{27});  // nothing else came on the connection
}

TEST_F(HelperServiceTest, ARefusedDaemonCommandAnswersAtOnce) {
  // With a refused plan the command must not be run: the scripted run would block, and this call
  // would not come back with the refusal.
  operations_->planRefusal = HelperRefusal::invalidRequest;
  EXPECT_EQ(call(Protocol::runDaemonCommand, {27, PropertyList::Data{}, "Bootstrap", "com.example.job"}),
            Array{std::string(message(HelperRefusal::invalidRequest))});
  EXPECT_EQ(counts().requests, 0);
}

TEST_F(HelperServiceTest, ADaemonCommandRunsInTheBackgroundAndEndsItsRequestWhenItReplies) {
  const auto& method = Protocol::method(Protocol::runDaemonCommand);
  {
    const platform::ipc::CurrentConnection current(connection_);
    // Delivered by hand and not through call(), which would wait for a reply that cannot come
    // before runMayEnd is set.
    service_.receive({1, &method, {27, PropertyList::Data{}, "kickstart", "com.example.job"}},
                     platform::ipc::ReplyHandle(connection_, 1));
  }
  // receive has returned: the connection may deliver its next message while the command runs.
  operations_->runStarted.get_future().wait();
  // The command has started but not replied, so its request still counts and holds off the idle
  // exit.
  EXPECT_EQ(counts().requests, 1);
  // Number 1 was used above without call(), so the counter is moved on and the next request gets
  // 2.
  lastId_ = 1;
  EXPECT_EQ(call(Protocol::protocolVersion, {}), Array{27});
  // Set before runMayEnd, so that the waiting thread sees the new text when it wakes.
  operations_->answer = "no\n";
  operations_->runMayEnd.set_value();
  EXPECT_EQ(client_->wait(1), Array{"no\n"});
  // The reply may arrive a moment before the request is counted out on the other thread, so this
  // polls, for about ten seconds at the longest (5000 times 2 ms).
  for (int i = 0; i < 5000 && counts().requests != 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(counts().requests, 0);
}

// The real pieces over a real socket: listener, delegate, service and the operations
// with a user database and a launchctl of the test's own.
class HelperOverSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The request log outlives a single test, so the sink it had is kept and put back in TearDown.
    previous_ = requestLog().setSink(sink_);
    users_->add(0, "root", folder_.makeFolder("root"), 80);
    // Says what it was given; and keeps a mark of itself while it runs, and how many marks
    // it saw, so that a test can tell how many ran at once.
    const std::string runs = folder_.makeFolder("runs");
    // The mark is named by the shell's process number, which differs between runs alive at once,
    // and the short sleep gives runs time to overlap. The script writes its arguments to standard
    // error and exits with 3, so the reply can be checked for the text and the log for the status.
    launchctl_ = folder_.writeFile("launchctl",
                                   "#!/bin/sh\nmkdir " + runs + "/$$\nls " + runs + " | wc -l >>" + runs +
                                       ".seen\nsleep 0.02\nrmdir " + runs + "/$$\necho \"$@\" >&2\nexit 3\n",
                                   0755);
    seen_ = runs + ".seen";
    auto operations = std::make_shared<StandardOperations>(StandardOperations::Settings{
        platform::linuxFileSystem(), users_, AdministratorAuthorization::standard(),
        Launchctl{launchctl_, 10s}, folder_.makeFolder("LaunchDaemons"),
        LaunchJobDeclarations::LabelSet{"com.vendor.system"}});
    auto listener = platform::ipc::Listener::listenAt(socket_);
    ASSERT_TRUE(listener);
    listener_ = std::move(*listener);
    operations_ = operations;
    // The delegate is set before resume, so the first connection already finds it in place.
    listener_->setDelegate(std::make_shared<HelperListenerDelegate>(lifetime_, "requirement", operations, tasks_));
    ASSERT_TRUE(listener_->resume());
  }
  void TearDown() override {
    // The listener goes first, so no new connection comes in, and the log's sink goes back last,
    // so messages written while the others wind down still land in sink_.
    listener_.reset();
    tasks_.reset();
    requestLog().setSink(previous_);
  }
  Client connect() {
    auto client = Client::connect(socket_);
    EXPECT_TRUE(client);
    return std::move(*client);
  }

  testing::TemporaryFolder folder_;
  std::string socket_ = folder_ / "helper.socket";
  std::string launchctl_;
  std::string seen_;  // how many runs of launchctl each run saw, itself included
  std::shared_ptr<testing::FakeUserDatabase> users_ = std::make_shared<testing::FakeUserDatabase>();
  // Runs the idle checks scheduled so far, as if their time had come.
  void runIdleChecks() {
    std::vector<std::function<void()>> due;
    {
      const std::lock_guard lock(pendingMutex_);
      // The list is taken under the lock but run after it is released: a check that schedules
      // another one comes back through the scheduler below, which locks the same mutex.
      due.swap(pending_);
    }
    for (auto& check : due) check();
  }

  // How often the lifetime asked the helper to exit; here that is a count, so the test process
  // lives on.
  std::atomic<int> exits_{0};
  std::mutex pendingMutex_;
  std::vector<std::function<void()>> pending_;
  // Declared after exits_, pendingMutex_ and pending_ because its callbacks use them, and so it
  // gives up its hold before they are destroyed.
  HelperLifetime::Pointer lifetime_ = HelperLifetime::make(
      platform::linuxFileSystem(), std::nullopt,
      [this](auto, std::function<void()> work) {
        const std::lock_guard lock(pendingMutex_);
        pending_.push_back(std::move(work));
      },
      [this] { ++exits_; });
  // Limits how many commands run at once; the test with sixty commands checks against the same
  // constant.
  std::shared_ptr<platform::TaskGroup> tasks_ =
      std::make_shared<platform::TaskGroup>(HelperService::concurrentDaemonCommands);
  std::unique_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<StandardOperations> operations_;
  std::shared_ptr<platform::CapturingSink> sink_ = std::make_shared<platform::CapturingSink>();
  std::shared_ptr<platform::LogSink> previous_;
};

TEST_F(HelperOverSocketTest, AnOutOfDateMoveOfTwoHundredPathsComesBackWithAHundredRefusals) {
  Client client = connect();
  Array paths;
  for (int i = 0; i < 200; ++i) paths.emplace_back("/Applications/App" + std::to_string(i) + ".app");
  // The first argument is 26 where the other requests send 27, and that alone makes the request
  // out of date.
  const auto reply = client.call(Protocol::method(Protocol::moveItemsToTrash), {26, PropertyList::Data{}, paths});
  ASSERT_TRUE(reply);
  EXPECT_TRUE((*reply)[0].dictionary()->empty());
  // 200 paths are refused but 100 are reported, which bounds the reply. App99 is the hundredth
  // path, as the numbers start at 0.
  EXPECT_EQ((*reply)[1].dictionary()->size(), 100u);
  EXPECT_EQ(*(*reply)[1].find("/Applications/App99.app")->string(), message(HelperRefusal::outOfDate));
  // One log line for the whole request, not one for each path.
  EXPECT_EQ(sink_->texts(), std::vector<std::string>{"Move to the Trash for account 0: " +
                                                     refusedLogText(HelperRefusal::outOfDate)});
}

TEST_F(HelperOverSocketTest, ADaemonCommandRunsLaunchctlAndRepliesWhatItWrote) {
  Client client = connect();
  const auto reply = client.call(Protocol::method(Protocol::runDaemonCommand),
                                 {27, PropertyList::Data{}, "restart", "com.example.job"});
  // "restart" becomes launchctl's kickstart with -k, and the label gets the system/ prefix. The
  // script fails with status 3, so what it wrote is the answer.
  EXPECT_EQ(reply, Array{"kickstart -k system/com.example.job\n"});
  const auto refused = client.call(Protocol::method(Protocol::runDaemonCommand),
                                   {27, PropertyList::Data{}, "restart", "com.quarnel.Vantle.Helper"});
  EXPECT_EQ(refused, Array{std::string(message(HelperRefusal::invalidRequest))});
  // A command that ran is logged with the arguments launchctl received; a refused one is logged
  // with the words of the request, because no arguments were planned for it.
  EXPECT_EQ(sink_->texts(),
            (std::vector<std::string>{"launchctl kickstart -k system/com.example.job for account 0: exit status 3",
                                      "launchctl restart com.quarnel.Vantle.Helper for account 0: " +
                                          refusedLogText(HelperRefusal::invalidRequest)}));
}

TEST_F(HelperOverSocketTest, TheLifetimeCountsTheConnectionUntilItCloses) {
  {
    Client client = connect();
    EXPECT_EQ(client.call(Protocol::method(Protocol::protocolVersion), {}), Array{27});
    EXPECT_EQ(lifetime_->counts().connections, 1);
  }
  // The helper's side notices the closed socket in its own time, hence the polling.
  for (int i = 0; i < 5000 && lifetime_->counts().connections != 0; ++i) std::this_thread::sleep_for(2ms);
  // Opening and closing the connection account for the 2; the version query added nothing, or the
  // number would be higher.
  EXPECT_EQ(lifetime_->counts(), (HelperLifetime::Counts{0, 0, 2}));
}

// The idle exit comes due while a client that has reached the helper is still being
// admitted: the connection counts from its acceptance, so the helper stays for it.
TEST_F(HelperOverSocketTest, AConnectionCountsForTheIdleExitFromItsAcceptanceSoTheExitNeverDropsIt) {
  const std::string socket = folder_ / "admitting.socket";
  auto listener = platform::ipc::Listener::listenAt(socket);
  ASSERT_TRUE(listener);
  (*listener)->setDelegate(std::make_shared<HelperListenerDelegate>(lifetime_, "requirement", operations_, tasks_));
  (*listener)->setAdmission([this](platform::BorrowedFd, const platform::ipc::Socket::PeerCredentials&) {
    // This runs between acceptance and admission. Were the connection not counted yet, the check
    // for generation 0 would find an idle helper and call the exit.
    runIdleChecks();
    return std::optional<platform::ipc::Connection::Recheck>(platform::ipc::Connection::Recheck{});
  });
  ASSERT_TRUE((*listener)->resume());
  // The check lands in pending_ and waits there until the admission step above runs it, so the
  // order of events does not depend on timing.
  lifetime_->start();  // the first idle check, for generation 0, is due at once
  auto client = Client::connect(socket);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call(Protocol::method(Protocol::protocolVersion), {}), Array{27});
  EXPECT_EQ(exits_, 0) << "the helper exited while a client it had accepted was being admitted";
}

// Many daemon commands in flight on one connection: a few run at a time, the rest wait,
// and every one is answered exactly once.
TEST_F(HelperOverSocketTest, PipelinedDaemonCommandsRunAFewAtATimeAndEachIsAnsweredOnce) {
  Client client = connect();
  constexpr int commands = 60;
  std::set<std::int64_t> ids;
  for (int i = 0; i < commands; ++i) {
    // send does not wait for the reply, so all sixty requests are on their way before the first
    // answer is read.
    const auto id = client.send(std::string(Protocol::runDaemonCommand),
                                {27, PropertyList::Data{}, "kickstart", "com.example.job"});
    ASSERT_TRUE(id);
    ids.insert(*id);
  }
  std::set<std::int64_t> answered;
  for (int i = 0; i < commands; ++i) {
    // Replies are taken in whatever order they come, which is why the numbers are compared as
    // sets.
    const auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::get<Array>(reply->body), Array{"kickstart system/com.example.job\n"});
    EXPECT_TRUE(answered.insert(reply->id).second) << "answered twice: " << reply->id;
  }
  EXPECT_EQ(answered, ids);
  std::ifstream seen(seen_);
  int most = 0;
  int runs = 0;
  // The script added one number for each run, so runs counts the lines and most keeps the largest
  // number of marks seen together.
  for (int count = 0; seen >> count; ++runs) most = std::max(most, count);
  EXPECT_EQ(runs, commands);
  // An upper bound and not an equality, since how far the runs overlap depends on the machine.
  EXPECT_LE(most, static_cast<int>(HelperService::concurrentDaemonCommands));
  EXPECT_EQ(client.call(Protocol::method(Protocol::protocolVersion), {}), Array{27});
}

}  // namespace
}  // namespace vantle
