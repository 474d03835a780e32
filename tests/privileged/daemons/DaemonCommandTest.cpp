#include "privileged/daemons/DaemonCommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "privileged/service/RequestLog.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using HelperOperations::Launchctl;
using HelperOperations::planDaemonCommand;
using HelperOperations::runDaemonCommand;
using Arguments = std::vector<std::string>;

constexpr std::uint32_t kAnn = 501;
const std::vector<std::uint8_t> kApproval(32, 0x5a);

LaunchJobDeclarations::LabelSet systemLabels() { return {"com.vendor.systemjob"}; }

std::string xmlPlist(const std::string& label) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
         "</string></dict></plist>\n";
}

TEST(DaemonCommandWords, OnlyTheExactWordsAreCommands) {
  for (const DaemonCommand command : allDaemonCommands()) EXPECT_EQ(fromWord(word(command)), command);
  EXPECT_EQ(word(DaemonCommand::restart), "restart");
  for (const char* text : {"Bootstrap", "BOOTOUT", "bootstrap ", " kickstart", "kickstart -k", "load", ""}) {
    EXPECT_EQ(fromWord(text), std::nullopt) << text;
  }
}

// Captures the request log and counts what the planning asks of its two functions.
class DaemonCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = requestLog().setSink(sink_); }
  void TearDown() override { requestLog().setSink(previous_); }

  std::expected<Arguments, HelperRefusal> plan(std::string_view commandWord, std::string_view label,
                                               std::optional<std::uint32_t> user = kAnn, std::int64_t version = 27,
                                               const LaunchJobDeclarations::LabelSet& system = systemLabels()) {
    return planDaemonCommand(
        user, version, kApproval, commandWord, label,
        [this](std::span<const std::uint8_t> approval) -> std::expected<void, HelperRefusal> {
          ++callerChecks_;
          EXPECT_EQ(std::vector<std::uint8_t>(approval.begin(), approval.end()), kApproval);
          if (callerRefusal_) return std::unexpected(*callerRefusal_);
          return {};
        },
        [this](std::string_view label) {
          ++lookups_;
          lookedUp_ = std::string(label);
          return declarations_;
        },
        system);
  }

  std::shared_ptr<platform::CapturingSink> sink_ = std::make_shared<platform::CapturingSink>();
  std::shared_ptr<platform::LogSink> previous_;
  std::optional<HelperRefusal> callerRefusal_;
  Arguments declarations_{"/Library/LaunchDaemons/com.example.job.plist"};
  int callerChecks_ = 0;
  int lookups_ = 0;
  std::string lookedUp_;
};

TEST_F(DaemonCommandTest, PlansTheFixedArgumentListOfEachCommand) {
  const struct {
    const char* word;
    Arguments arguments;
  } cases[] = {
      {"bootstrap", {"bootstrap", "system", "/Library/LaunchDaemons/com.example.job.plist"}},
      {"bootout", {"bootout", "system/com.example.job"}},
      {"kickstart", {"kickstart", "system/com.example.job"}},
      {"restart", {"kickstart", "-k", "system/com.example.job"}},
      {"enable", {"enable", "system/com.example.job"}},
      {"disable", {"disable", "system/com.example.job"}},
  };
  for (const auto& row : cases) {
    const auto planned = plan(row.word, "com.example.job");
    ASSERT_TRUE(planned.has_value()) << row.word;
    EXPECT_EQ(*planned, row.arguments) << row.word;
  }
  // Only bootstrap needs the declaring file; planning that succeeds logs nothing.
  EXPECT_EQ(lookups_, 1);
  EXPECT_EQ(lookedUp_, "com.example.job");
  EXPECT_EQ(callerChecks_, 6);
  EXPECT_TRUE(sink_->texts().empty());
}

TEST_F(DaemonCommandTest, RefusesEachFailedCheckWithItsMessageAndOneLogLine) {
  const struct {
    const char* label;
    const char* word;
    std::string jobLabel;
    std::int64_t version;
    std::optional<HelperRefusal> callerRefusal;
    Arguments declarations;
    LaunchJobDeclarations::LabelSet system;
    HelperRefusal refusal;
    int callerChecks;
  } cases[] = {
      {"old version", "bootstrap", "com.example.job", 26, {}, {"/x.plist"}, systemLabels(), HelperRefusal::outOfDate,
       0},
      {"version before caller", "Bootstrap", "com.apple.x", 28, HelperRefusal::notAllowed, {}, systemLabels(),
       HelperRefusal::outOfDate, 0},
      {"caller not allowed", "bootout", "com.example.job", 27, HelperRefusal::notAllowed, {}, systemLabels(),
       HelperRefusal::notAllowed, 1},
      {"caller before command", "Bootstrap", "com.example.job", 27, HelperRefusal::notAuthorized, {}, systemLabels(),
       HelperRefusal::notAuthorized, 1},
      {"capital B", "Bootstrap", "com.example.job", 27, {}, {"/x.plist"}, systemLabels(),
       HelperRefusal::invalidRequest, 1},
      {"unknown word", "load", "com.example.job", 27, {}, {}, systemLabels(), HelperRefusal::invalidRequest, 1},
      {"apple label", "kickstart", "com.apple.foo", 27, {}, {}, systemLabels(), HelperRefusal::invalidRequest, 1},
      {"helper's own label", "restart", "com.quarnel.Vantle.Helper", 27, {}, {}, systemLabels(),
       HelperRefusal::invalidRequest, 1},
      {"system job", "disable", "com.vendor.systemjob", 27, {}, {}, systemLabels(), HelperRefusal::invalidRequest,
       1},
      {"system job instance", "enable", "com.vendor.systemjob.1B4E28BA-2FA1-11D2-883F-0016D3CCA427", 27, {}, {},
       systemLabels(), HelperRefusal::invalidRequest, 1},
      {"label with a space", "enable", "com.example.job; reboot", 27, {}, {}, systemLabels(),
       HelperRefusal::invalidRequest, 1},
      {"system labels unknown", "kickstart", "com.example.job", 27, {}, {"/x.plist"}, {},
       HelperRefusal::invalidRequest, 1},
      {"invalid label before lookup", "bootstrap", "-x", 27, {}, {"/x.plist"}, systemLabels(),
       HelperRefusal::invalidRequest, 1},
      {"no declaration", "bootstrap", "com.example.job", 27, {}, {}, systemLabels(),
       HelperRefusal::missingConfiguration, 1},
      {"two declarations", "bootstrap", "com.example.job", 27, {}, {"/a.plist", "/b.plist"}, systemLabels(),
       HelperRefusal::declaredTwice, 1},
  };
  for (const auto& row : cases) {
    sink_->clear();
    callerChecks_ = 0;
    callerRefusal_ = row.callerRefusal;
    declarations_ = row.declarations;
    const auto planned = plan(row.word, row.jobLabel, kAnn, row.version, row.system);
    ASSERT_FALSE(planned.has_value()) << row.label;
    EXPECT_EQ(planned.error(), row.refusal) << row.label;
    EXPECT_EQ(callerChecks_, row.callerChecks) << row.label;
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{"launchctl " + std::string(row.word) + " " + row.jobLabel +
                                       " for account 501: refused. " + std::string(message(row.refusal))})
        << row.label;
  }
  EXPECT_EQ(lookups_, 2);  // only the two bootstraps that got that far
}

TEST_F(DaemonCommandTest, ARefusalWithoutAConnectionNamesTheAccountUnknown) {
  callerRefusal_ = HelperRefusal::notAllowed;
  EXPECT_EQ(plan("bootout", "com.example.job", std::nullopt), std::unexpected(HelperRefusal::notAllowed));
  EXPECT_EQ(sink_->texts().front(), "launchctl bootout com.example.job for account unknown: refused. " +
                                        std::string(message(HelperRefusal::notAllowed)));
}

TEST_F(DaemonCommandTest, BootstrapNeedsExactlyOneTrustedDeclaration) {
  testing::TemporaryFolder folder;
  const std::string daemons = folder.makeFolder("LaunchDaemons");
  const auto bootstrap = [&] {
    return planDaemonCommand(
        kAnn, 27, kApproval, "bootstrap", "com.example.job",
        [](std::span<const std::uint8_t>) -> std::expected<void, HelperRefusal> { return {}; },
        [&](std::string_view label) { return LaunchJobDeclarations::declarations(label, daemons, {0}); },
        systemLabels());
  };
  folder.writeFile("LaunchDaemons/other.plist", xmlPlist("com.example.other"));
  EXPECT_EQ(bootstrap(), std::unexpected(HelperRefusal::missingConfiguration));

  folder.writeFile("LaunchDaemons/first.plist", xmlPlist("com.example.job"));
  EXPECT_EQ(bootstrap(), (Arguments{"bootstrap", "system", daemons + "/first.plist"}));

  folder.writeFile("LaunchDaemons/second.plist", xmlPlist("com.example.job"));
  EXPECT_EQ(bootstrap(), std::unexpected(HelperRefusal::declaredTwice));
}

TEST(DaemonCommandLookup, TheHelpersLookupReadsLibraryLaunchDaemons) {
  std::error_code ignored;
  if (std::filesystem::exists("/Library/LaunchDaemons", ignored)) {
    GTEST_SKIP() << "this machine has /Library/LaunchDaemons";
  }
  EXPECT_TRUE(HelperOperations::trustedDeclarations("com.example.job").empty());
}

// A launchctl stand-in that records its arguments, one per NUL-terminated entry, then
// runs the given shell script.
class StandInLaunchctl : public DaemonCommandTest {
 protected:
  Launchctl tool(const std::string& script, std::chrono::milliseconds limit = 30s) {
    folder_.writeFile("launchctl",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + folder_ / "arguments" +
                          "'\n" + script + "\n",
                      0755);
    return Launchctl{.executable = folder_ / "launchctl", .timeLimit = limit};
  }
  Arguments recorded() {
    std::ifstream in(folder_ / "arguments", std::ios::binary);
    Arguments arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
  }

  testing::TemporaryFolder folder_;
};

TEST_F(StandInLaunchctl, RunsEachPlannedListExactlyAndRepliesNullOnSuccess) {
  const Launchctl launchctl = tool("exit 0");
  for (const DaemonCommand command : allDaemonCommands()) {
    sink_->clear();
    const auto planned = plan(word(command), "com.example.job");
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(runDaemonCommand(*planned, kAnn, {}, launchctl), std::nullopt) << word(command);
    EXPECT_EQ(recorded(), *planned) << word(command);
    std::string title = "launchctl";
    for (const std::string& argument : *planned) title += " " + argument;
    EXPECT_EQ(sink_->texts(), std::vector<std::string>{title + " for account 501: exit status 0"});
  }
  const auto restart = plan("restart", "com.example.job");
  ASSERT_TRUE(restart.has_value());
  (void)runDaemonCommand(*restart, kAnn, {}, launchctl);
  EXPECT_EQ(recorded(), (Arguments{"kickstart", "-k", "system/com.example.job"}));
  EXPECT_EQ(sink_->texts().back(), "launchctl kickstart -k system/com.example.job for account 501: exit status 0");
}

TEST_F(StandInLaunchctl, RepliesWhatAFailedLaunchctlWroteAsWritten) {
  const struct {
    const char* label;
    const char* script;
    std::optional<std::string> reply;
    const char* log;
  } cases[] = {
      {"one line on standard error", "printf 'Bootstrap failed: 5: Input/output error\\n' >&2; exit 5",
       "Bootstrap failed: 5: Input/output error\n", "exit status 5"},
      {"output then error, nothing between", "printf ' out '; printf ' err ' >&2; exit 1", " out  err ",
       "exit status 1"},
      {"nothing written", "exit 113", "", "exit status 113"},
      {"invalid UTF-8", "printf 'a\\377b'; exit 2", "a\uFFFDb", "exit status 2"},
      {"success with output", "echo loaded; exit 0", std::nullopt, "exit status 0"},
  };
  for (const auto& row : cases) {
    sink_->clear();
    EXPECT_EQ(runDaemonCommand({"bootout", "system/com.example.job"}, kAnn, {}, tool(row.script)), row.reply)
        << row.label;
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{"launchctl bootout system/com.example.job for account 501: " +
                                       std::string(row.log)})
        << row.label;
  }
}

TEST_F(StandInLaunchctl, EndsAHangingLaunchctlAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const auto reply = runDaemonCommand({"kickstart", "system/com.example.job"}, std::nullopt, {},
                                      tool("exec sleep 30", 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_EQ(reply, "The command did not answer in time, so Vantle ended it.");
  EXPECT_EQ(sink_->texts(), std::vector<std::string>{"launchctl kickstart system/com.example.job for account "
                                                     "unknown: The command did not answer in time, so Vantle "
                                                     "ended it."});
}

TEST_F(StandInLaunchctl, RepliesStoppedWhenTheTaskIsCancelled) {
  std::optional<std::string> reply;
  {
    std::jthread task([&](std::stop_token stop) {
      reply = runDaemonCommand({"enable", "system/com.example.job"}, kAnn, stop, tool("exec sleep 30"));
    });
    std::this_thread::sleep_for(200ms);
  }  // the jthread asks its task to stop, then joins it
  EXPECT_EQ(reply, "Stopped before it finished.");
  EXPECT_EQ(sink_->texts(),
            std::vector<std::string>{"launchctl enable system/com.example.job for account 501: Stopped before it "
                                     "finished."});
}

TEST_F(StandInLaunchctl, RepliesThePlatformsTextWhenLaunchctlCannotStart) {
  const auto reply = runDaemonCommand({"enable", "system/com.example.job"}, kAnn, {},
                                      Launchctl{.executable = folder_ / "missing"});
  EXPECT_EQ(reply, "No such file or directory");
  EXPECT_EQ(sink_->texts(), std::vector<std::string>{"launchctl enable system/com.example.job for account 501: No "
                                                     "such file or directory"});
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
}

}  // namespace
}  // namespace vantle
