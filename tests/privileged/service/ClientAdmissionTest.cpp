/*
 * Runs real client programs against a listening socket to check which of them are admitted, and
 * tests the check on a program's file by itself. Admission is set on the listener next to a
 * delegate that accepts whatever it is asked about, so a refusal has to come from admission. The
 * client's exit status tells what it experienced, and the delegate's count tells how many
 * connections got that far. Both tests need a closed folder and are skipped where there is none.
 */
#include "privileged/service/ClientAdmission.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/Posix.h"
#include "privileged/base/HelperIdentity.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/InstalledClient.h"
#include "tests/support/QuietProcess.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

const std::string kClients = VANTLE_TEST_CLIENTS;

// Answers any message with the protocol version without looking at it, which is enough for an
// admitted client to get its answer.
class VersionOnly : public platform::ipc::ExportedObject {
 public:
  void receive(platform::ipc::Message, platform::ipc::ReplyHandle reply) override {
    reply.send({HelperIdentity::protocolVersion});
  }
};

// Accepts without conditions and counts, so accepted is the number of connections that passed
// admission.
class Accepting : public platform::ipc::ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(platform::ipc::Connection& connection) override {
    ++accepted;
    connection.setExportedInterface(VantleHelperProtocol::interface());
    connection.setExportedObject(std::make_shared<VersionOnly>());
    return true;
  }
  // Atomic, so the test may read it even if the listener calls in from another thread.
  std::atomic<int> accepted{0};
};

// Runs a copy of the client from a folder and gives its exit status: 0 when it got its
// answer, 1 when the helper closed the connection unanswered.
int runClientFrom(const std::string& folder, const std::string& client, const std::string& socket,
                  bool setGroup = true) {
  const std::string copy = folder + "/client";
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(testing::installClient(kClients + "/" + client, copy, setGroup));
  return testing::QuietProcess(copy, {"connect", socket}).exitStatus();
}

TEST(ClientAdmissionTest, AdmitsTheSignedClientOnlyFromFoldersNobodyButRootMayChange) {
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  const std::string socket = closed->path() + "/helper.socket";
  auto listener = platform::ipc::Listener::listenAt(socket);
  ASSERT_TRUE(listener);
  const auto delegate = std::make_shared<Accepting>();
  (*listener)->setDelegate(delegate);
  (*listener)->setAdmission(ClientAdmission::admission(platform::linuxFileSystem(), testing::clientGroup,
                                                       {"com.quarnel.Vantle", VANTLE_TEAM, VANTLE_VERSION}));
  ASSERT_TRUE((*listener)->resume());

  const std::string writable = closed->makeFolder("writable", 0777);
  const std::string usersOwn = closed->makeFolder("users-own", 0755);
  // Gives the folder to a user other than root. Its mode is 0755 like that of the safe folder, so
  // ownership is what sets the two apart.
  ASSERT_EQ(::chown(usersOwn.c_str(), 501, 20), 0);
  const std::string groupWritable = closed->makeFolder("group-writable", 0775);
  const std::string safe = closed->makeFolder("safe", 0755);
  const struct {
    const char* label;
    std::string folder;
    const char* client;
    int status;
    // Defaults to true, so just the row that tests a missing group has to spell it out.
    bool setGroup = true;
  } cases[] = {
      {"signed, in a closed folder", safe, "vantle_test_client", 0},
      {"signed, in a closed folder, without the client's group", safe, "vantle_test_client", 1, false},
      {"another team, in a closed folder", safe, "vantle_test_client_other_team", 1},
      {"signed, in a folder anyone may write", writable, "vantle_test_client", 1},
      {"signed, in a folder its group may write", groupWritable, "vantle_test_client", 1},
      {"signed, in a folder a user owns", usersOwn, "vantle_test_client", 1},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(runClientFrom(row.folder, row.client, socket, row.setGroup), row.status) << row.label;
  }
  // Of the six rows one expects status 0; the other five must be turned away before the delegate
  // is asked.
  EXPECT_EQ(delegate->accepted, 1);
}

TEST(ClientAdmissionTest, TheAnchorWantsTheVeryFileAtTheClosedPath) {
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  // Both files have the same bytes and mode, so the anchor can't tell them apart by content or
  // permissions.
  const std::string path = closed->writeFile("image", "bytes", 0755);
  const std::string other = closed->writeFile("other", "bytes", 0755);
  const auto anchor = ClientAdmission::closedChainAnchor(platform::linuxFileSystem());
  const auto status = platform::Posix::statPath(path, platform::Follow::no);
  const auto otherStatus = platform::Posix::statPath(other, platform::Follow::no);
  EXPECT_TRUE(anchor(path, *status));
  // The path is right but the status belongs to the other file, so a matching path alone is not
  // enough.
  EXPECT_FALSE(anchor(path, *otherStatus));
  // Linux appends this suffix to the path it reports for a running program whose file was removed.
  // No file has that name here, so the right status doesn't help.
  EXPECT_FALSE(anchor(path + " (deleted)", *status));
}

}  // namespace
}  // namespace vantle
