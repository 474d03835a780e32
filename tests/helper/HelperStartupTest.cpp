// The VantleHelper program itself: what its own signature lets it do at start, and a
// first request served through the socket the service manager hands over.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/ipc/Client.h"
#include "platform/ipc/Socket.h"
#include "platform/posix/Posix.h"
#include "platform/process/Process.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/ClosedBase.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::string kHelper = VANTLE_HELPER;
const std::string kVariants = VANTLE_HELPER_VARIANTS;
const std::string kClients = VANTLE_TEST_CLIENTS;

// Runs a program with an empty environment and gives its exit status, or -1 when it did
// not end within the limit.
int exitStatusOf(const std::string& program, std::vector<std::string> arguments = {}) {
  auto output = platform::Posix::open("/dev/null", O_WRONLY);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  auto process = platform::launchProcess({.executable = program,
                                          .arguments = std::move(arguments),
                                          .environment = std::map<std::string, std::string>{},
                                          .standardOutput = output->borrow(),
                                          .standardError = output->borrow()},
                                         [&] {
                                           const std::lock_guard lock(mutex);
                                           done = true;
                                           ended.notify_all();
                                         });
  if (!process) return -1;
  std::unique_lock lock(mutex);
  if (!ended.wait_for(lock, 20s, [&] { return done; })) {
    (void)(*process)->signal(SIGKILL);
    return -1;
  }
  return (*process)->terminationStatus();
}

TEST(HelperStartupTest, AHelperWithoutAValidTeamIdentifierOrVersionExitsWithStatus1) {
  for (const char* variant : {"VantleHelper_unsigned", "VantleHelper_team_of_9", "VantleHelper_team_of_11",
                              "VantleHelper_team_in_lower_case", "VantleHelper_without_version"}) {
    EXPECT_EQ(exitStatusOf(kVariants + "/" + variant), 1) << variant;
  }
}

// Starts the helper as the service manager would: the listening socket as descriptor 3,
// LISTEN_PID naming the helper's own process.
pid_t startActivated(const std::string& helper, platform::BorrowedFd listening) {
  char pidVariable[32] = "LISTEN_PID=";
  char fdsVariable[] = "LISTEN_FDS=1";
  char* envp[] = {pidVariable, fdsVariable, nullptr};
  char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Only async-signal-safe calls from here on.
  char digits[16];
  int count = 0;
  for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
  char* end = pidVariable + 11;
  while (count > 0) *end++ = digits[--count];
  *end = '\0';
  // A descriptor already at 3 keeps its close-on-exec flag through dup2: clear it instead.
  if (listening.get() == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(listening.get(), 3) != 3) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

TEST(HelperStartupTest, ServesTheSignedClientOnTheSocketItWasHandedAndTurnsAwayAnUnsignedOne) {
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  const std::string socket = closed->path() + "/helper.socket";
  auto listening = platform::ipc::Socket::listenAt(socket, 0666, ::geteuid(), ::getegid());
  ASSERT_TRUE(listening);
  const pid_t helper = startActivated(kHelper, listening->borrow());
  ASSERT_GT(helper, 0);

  for (const char* client : {"vantle_test_client", "vantle_test_client_unsigned"}) {
    std::filesystem::copy_file(kClients + "/" + client, closed->path() + "/" + client);
  }
  EXPECT_EQ(exitStatusOf(closed->path() + "/vantle_test_client", {"connect", socket}), 0);
  EXPECT_EQ(exitStatusOf(closed->path() + "/vantle_test_client_unsigned", {"connect", socket}), 1);
  // The helper's own test client would not pass its requirement either: not signed as the application.
  auto direct = platform::ipc::Client::connect(socket);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->call(VantleHelperProtocol::method(VantleHelperProtocol::protocolVersion), {}).error().kind,
            platform::ipc::Client::Failure::Kind::closed);

  int status = 0;
  EXPECT_EQ(::waitpid(helper, &status, WNOHANG), 0) << "the helper is still serving";
  ::kill(helper, SIGKILL);
  ::waitpid(helper, &status, 0);
}

}  // namespace
}  // namespace vantle
