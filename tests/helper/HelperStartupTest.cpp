// The VantleHelper program itself: what its own signature lets it do at start, and a
// first request served through the socket the service manager hands over.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/ipc/Client.h"
#include "platform/ipc/Socket.h"
#include "platform/posix/Posix.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/ActivatedHelper.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/InstalledClient.h"
#include "tests/support/QuietProcess.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

// The three paths come from macros set by the build, so these tests run programs built beside
// them.
const std::string kHelper = VANTLE_HELPER;
const std::string kVariants = VANTLE_HELPER_VARIANTS;
const std::string kClients = VANTLE_TEST_CLIENTS;

// Starts the program, waits for its end and gives its exit status, which is how the tests below
// judge a client.
int exitStatusOf(const std::string& program, std::vector<std::string> arguments = {}) {
  return testing::QuietProcess(program, std::move(arguments)).exitStatus();
}

TEST(HelperStartupTest, AHelperWithoutAValidTeamIdentifierOrVersionExitsWithStatus1) {
  for (const char* variant : {"VantleHelper_unsigned", "VantleHelper_team_of_9", "VantleHelper_team_of_11",
                              "VantleHelper_team_in_lower_case", "VantleHelper_without_version"}) {
    EXPECT_EQ(exitStatusOf(kVariants + "/" + variant), 1) << variant;
  }
}

TEST(HelperStartupTest, ServesTheSignedClientOnTheSocketItWasHandedAndTurnsAwayAnUnsignedOne) {
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  const std::string socket = closed->path() + "/helper.socket";
  // The socket listens before the helper starts, as with a service manager. The helper is lent the
  // descriptor, and this test keeps owning it.
  auto listening = platform::ipc::Socket::listenAt(socket, 0666, ::geteuid(), ::getegid());
  ASSERT_TRUE(listening);
  const std::string groups = testing::clientGroupFile(*closed);
  const testing::ActivatedHelper helper(kHelper, listening->borrow(), groups);
  ASSERT_GT(helper.pid(), 0);

  // Both clients are installed in the same closed folder, so where they lie cannot explain why
  // their results differ.
  for (const char* client : {"vantle_test_client", "vantle_test_client_unsigned"}) {
    ASSERT_TRUE(testing::installClient(kClients + "/" + client, closed->path() + "/" + client));
  }
  // Exit status 0 means the client was served and 1 that it was turned away.
  EXPECT_EQ(exitStatusOf(closed->path() + "/vantle_test_client", {"connect", socket}), 0);
  EXPECT_EQ(exitStatusOf(closed->path() + "/vantle_test_client_unsigned", {"connect", socket}), 1);
  // The helper's own test client would not pass its requirement either: not signed as the application.
  auto direct = platform::ipc::Client::connect(socket);
  // Connecting succeeds even for a client the helper will refuse; the refusal shows in the first
  // call, which finds the connection closed.
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->call(VantleHelperProtocol::method(VantleHelperProtocol::protocolVersion), {}).error().kind,
            platform::ipc::Client::Failure::Kind::closed);

  // Turning clients away must not end the helper.
  EXPECT_TRUE(helper.running());
}

TEST(HelperStartupTest, AHelperWhoseSystemHasNoClientGroupExitsWithStatus1) {
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  const std::string socket = closed->path() + "/helper.socket";
  auto listening = platform::ipc::Socket::listenAt(socket, 0666, ::geteuid(), ::getegid());
  ASSERT_TRUE(listening);
  // A well-formed group file whose one entry is root, so the group for clients cannot be found in
  // it.
  const std::string groups = closed->writeFile("group", "root:x:0:\n", 0644);
  testing::ActivatedHelper helper(kHelper, listening->borrow(), groups);
  ASSERT_GT(helper.pid(), 0);
  // No client connects here, so the helper must end by itself at start.
  EXPECT_EQ(helper.exitStatus(), 1);
}

}  // namespace
}  // namespace vantle
