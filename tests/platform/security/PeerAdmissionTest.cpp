#include "platform/security/PeerAdmission.h"

#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ipc/Socket.h"
#include "platform/posix/Posix.h"
#include "platform/process/Process.h"
#include "tests/support/InstalledClient.h"
#include "tests/support/QuietProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform::security {
namespace {

using namespace std::chrono_literals;
using Refusal = PeerAdmission::Refusal;
using Result = std::expected<void, Refusal>;
using Environment = std::map<std::string, std::string>;

const std::string kClients = VANTLE_TEST_CLIENTS;
constexpr gid_t kGroup = testing::clientGroup;

bool trustAll(const std::string&, const FileStatus&) { return true; }

class PeerAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listening = ipc::Socket::listenAt(socket_, 0666, ::geteuid(), ::getegid());
    ASSERT_TRUE(listening);
    listening_ = std::move(*listening);
    if (::geteuid() != 0) GTEST_SKIP() << "installing a client set-group-ID needs root";
    signed_ = installed("vantle_test_client");
  }

  // A copy of a test client in the test's folder, set-group-ID to the client's group as
  // it is installed, or without the group.
  std::string installed(const std::string& client, bool setGroup = true) {
    const std::string copy = folder_ / (client + (setGroup ? "" : "_without_group"));
    EXPECT_TRUE(testing::installClient(kClients + "/" + client, copy, setGroup)) << copy;
    return copy;
  }

  UniqueFd acceptOne() {
    pollfd watched{listening_.get(), POLLIN, 0};
    if (::poll(&watched, 1, 20000) != 1) return {};
    auto accepted = ipc::Socket::accept(listening_.borrow());
    return accepted ? std::move(*accepted) : UniqueFd();
  }

  // Starts the client, lets the test act on its process, then has it connect and judges
  // the connection; the client is let go and waited for.
  Result judge(const std::string& client, const PeerAdmission::AnchorCheck& anchor = trustAll,
               Environment environment = {}, const std::function<void(pid_t)>& beforeConnecting = {},
               PeerAdmission::ProcessLookup lookup = PeerAdmission::ProcessLookup::kernelPidfd,
               const std::string& command = "connect") {
    const std::string flag = folder_ / ("go-" + std::to_string(++runs_));
    testing::QuietProcess running(client, {command, socket_, flag}, std::move(environment));
    EXPECT_TRUE(running.started());
    if (!running.started()) return std::unexpected(Refusal::noPeer);
    if (beforeConnecting) beforeConnecting(running.identifier());
    { std::ofstream{flag}; }
    UniqueFd accepted = acceptOne();
    EXPECT_TRUE(accepted);
    auto admitted = PeerAdmission::admit(accepted.borrow(), kGroup, requirement_, anchor, lookup);
    const Result result = admitted ? Result{} : std::unexpected(admitted.error());
    accepted.reset();
    EXPECT_TRUE(running.endsWithin(20s));
    return result;
  }

  testing::TemporaryFolder folder_;
  std::string socket_ = folder_ / "helper.socket";
  UniqueFd listening_;
  CodeRequirement requirement_{"com.quarnel.Vantle", VANTLE_TEAM, VANTLE_VERSION};
  std::string signed_;  // the signed client, installed set-group-ID
  int runs_ = 0;
};

TEST_F(PeerAdmissionTest, AdmitsOnlyTheSignedApplicationOfTheHelpersTeamAtItsVersionOrNewer) {
  const struct {
    const char* client;
    Result result;
  } cases[] = {
      {"vantle_test_client", {}},
      {"vantle_test_client_unsigned", std::unexpected(Refusal::notSigned)},
      {"vantle_test_client_other_team", std::unexpected(Refusal::wrongTeam)},
      {"vantle_test_client_other_identifier", std::unexpected(Refusal::wrongIdentifier)},
      {"vantle_test_client_older", std::unexpected(Refusal::olderVersion)},
      {"vantle_test_client_debuggable", std::unexpected(Refusal::debuggable)},
  };
  for (const auto& row : cases) EXPECT_EQ(judge(installed(row.client)), row.result) << row.client;
  auto notASocket = Posix::open("/dev/null", O_RDONLY);
  EXPECT_EQ(PeerAdmission::admit(notASocket->borrow(), kGroup, requirement_, trustAll),
            std::unexpected(Refusal::noPeer));
}

// Any program of the account could start a signed image that is not set-group-ID, or one
// that made itself dumpable again, and take its connection over: neither is admitted.
TEST_F(PeerAdmissionTest, AdmitsOnlyANonDumpableProcessThatConnectedWithTheClientsGroup) {
  const struct {
    const char* label;
    std::string client;
    const char* command;
    Result result;
  } cases[] = {
      {"installed set-group-ID", signed_, "connect", {}},
      {"a copy without the group", installed("vantle_test_client", false), "connect",
       std::unexpected(Refusal::wrongGroup)},
      {"set-group-ID, made dumpable again", signed_, "connect-dumpable", std::unexpected(Refusal::dumpable)},
  };
  for (const auto& row : cases) EXPECT_EQ(judge(row.client, trustAll, {}, {}, {}, row.command), row.result) << row.label;
}

TEST_F(PeerAdmissionTest, TheAnchorCheckJudgesTheVeryFileTheProcessRuns) {
  std::string seenPath;
  FileStatus seenStatus;
  EXPECT_EQ(judge(signed_, [&](const std::string& path, const FileStatus& status) {
              seenPath = path;
              seenStatus = status;
              return false;
            }),
            std::unexpected(Refusal::notAnchored));
  EXPECT_EQ(seenPath, std::filesystem::canonical(signed_).string());
  struct stat status {};
  ASSERT_EQ(::stat(signed_.c_str(), &status), 0);
  EXPECT_EQ(seenStatus.inode, status.st_ino);
}

// The loader's variables cannot bring other code into the set-group-ID client (secure
// execution ignores them), and a copy that would honour them lacks the group.
TEST_F(PeerAdmissionTest, AClientStartedWithTheLoadersVariablesRunsNoOtherCodeOrIsRefused) {
  const std::string marker = folder_ / "preloaded";
  // A sanitizer's runtime would refuse to run after a preloaded library.
  const Environment preload{{"LD_PRELOAD", VANTLE_TEST_PRELOAD},
                            {"VANTLE_PRELOAD_MARKER", marker},
                            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  EXPECT_EQ(judge(signed_, trustAll, preload), Result{});
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the preloaded library ran inside the set-group-ID client";
  EXPECT_EQ(judge(installed("vantle_test_client", false), trustAll, preload), std::unexpected(Refusal::wrongGroup));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the preloaded library never ran, so this shows nothing";
  EXPECT_EQ(judge(signed_, trustAll, Environment{{"PATH", "/bin"}}), Result{});
}

TEST_F(PeerAdmissionTest, ATracedClientIsRefused) {
  EXPECT_EQ(judge(signed_, trustAll, {},
                  [](pid_t client) { ASSERT_EQ(::ptrace(PTRACE_SEIZE, client, nullptr, nullptr), 0); }),
            std::unexpected(Refusal::traced));
}

// As the platform checks the requirement on every message, an admitted client is asked
// again: it fails once a tracer attached, and once it has ended.
TEST_F(PeerAdmissionTest, AnAdmittedClientNoLongerPassesOnceTracedOrEnded) {
  std::optional<PeerAdmission::AdmittedProcess> admitted;
  pid_t client = 0;
  EXPECT_EQ(judge(signed_, [&](const std::string&, const FileStatus&) { return true; }, {},
                  [&](pid_t pid) { client = pid; }),
            Result{});
  // judge let the client go: it has ended, so a new one is judged and kept here.
  const std::string flag = folder_ / "go-kept";
  auto output = Posix::open("/dev/null", O_WRONLY);
  std::promise<void> ended;
  auto process = launchProcess({.executable = signed_,
                                .arguments = {"connect", socket_, flag},
                                .environment = Environment{},
                                .standardOutput = output->borrow(),
                                .standardError = output->borrow()},
                               [&] { ended.set_value(); });
  ASSERT_TRUE(process);
  { std::ofstream{flag}; }
  UniqueFd accepted = acceptOne();
  auto result = PeerAdmission::admit(accepted.borrow(), kGroup, requirement_, trustAll);
  ASSERT_TRUE(result);
  admitted.emplace(std::move(*result));
  EXPECT_TRUE(admitted->stillAdmitted());
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, (*process)->identifier(), nullptr, nullptr), 0);
  EXPECT_FALSE(admitted->stillAdmitted());
  accepted.reset();  // the client sees its connection end and exits
  ended.get_future().wait();
  EXPECT_FALSE(admitted->stillAdmitted());
  (void)client;
}

TEST_F(PeerAdmissionTest, TheFallbackWithoutTheKernelsPidfdAdmitsAndRefusesAlike) {
  const auto lookup = PeerAdmission::ProcessLookup::processIdentifier;
  EXPECT_EQ(judge(signed_, trustAll, {}, {}, lookup), Result{});
  EXPECT_EQ(judge(installed("vantle_test_client_other_team"), trustAll, {}, {}, lookup),
            std::unexpected(Refusal::wrongTeam));
}

// Admission's cost before anything is known of the peer is the kernel's word on its
// credentials: a peer without the group is refused on that alone, even one whose
// process is gone and whose /proc folder could not be read at all.
TEST_F(PeerAdmissionTest, APeerWithoutTheGroupIsRefusedOnItsCredentialsBeforeItsProcessIsLookedAt) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  const pid_t peer = ::fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(peer, nullptr, 0), peer);
  UniqueFd accepted = acceptOne();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(PeerAdmission::admit(accepted.borrow(), kGroup, requirement_, trustAll),
            std::unexpected(Refusal::wrongGroup));
}

// Starts a program under a chosen process id (clone3 with set_tid, which needs root).
pid_t startWithPid(pid_t pid, const std::string& program, std::vector<std::string> arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uint64_t>(&pid);
  args.set_tid_size = 1;
  const long child = ::syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) {
    ::execve(program.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  return static_cast<pid_t>(child);
}

// The peer connects and exits; before its connection is judged, its process id goes to
// a signed program. Judged by process id alone, the newcomer would pass for the peer.
TEST_F(PeerAdmissionTest, APeerWhoseProcessIdWentToAnotherProgramBeforeTheCheckIsRefused) {
  using Lookup = PeerAdmission::ProcessLookup;
  for (const auto lookup : {Lookup::kernelPidfd, Lookup::processIdentifier}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
      // With the client's group, so that only its process id stands between it and admission.
      if (::setegid(kGroup) != 0) ::_exit(1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const pid_t newcomer = startWithPid(peer, signed_, {"sleep", "30"});
    if (newcomer < 0) GTEST_SKIP() << "cannot choose a process id here: " << std::strerror(errno);
    ASSERT_EQ(newcomer, peer);
    for (int i = 0; i < 2500 && std::filesystem::read_symlink("/proc/" + std::to_string(peer) + "/exe") !=
                                   std::filesystem::canonical(signed_);
         ++i) {
      std::this_thread::sleep_for(2ms);
    }

    UniqueFd accepted = acceptOne();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(PeerAdmission::admit(accepted.borrow(), kGroup, requirement_, trustAll, lookup),
              std::unexpected(Refusal::processGone));
    ::kill(newcomer, SIGKILL);
    ::waitpid(newcomer, nullptr, 0);
  }
}

}  // namespace
}  // namespace vantle::platform::security
