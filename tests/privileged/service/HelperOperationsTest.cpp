#include "privileged/service/HelperOperations.h"

#include <gtest/gtest.h>

#include <chrono>

#include "privileged/base/RequestLog.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using HelperOperations::planDaemonCommand;
using HelperOperations::runDaemonCommand;
using Arguments = std::vector<std::string>;

constexpr std::uint32_t kAnn = 501;
const std::vector<std::uint8_t> kApproval(32, 0x5a);

LaunchJobDeclarations::LabelSet systemLabels() { return {"com.vendor.systemjob"}; }

// Captures the request log and counts what the planning asks of its two functions.
class DaemonCommandOperations : public ::testing::Test {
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
        [this](std::string_view) {
          ++lookups_;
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
};

TEST_F(DaemonCommandOperations, PlanningThatSucceedsLogsNothing) {
  for (const DaemonCommand command : allDaemonCommands()) EXPECT_TRUE(plan(word(command), "com.example.job"));
  EXPECT_EQ(callerChecks_, 6);
  EXPECT_TRUE(sink_->texts().empty());
}

TEST_F(DaemonCommandOperations, ChecksInOrderAndLogsEachRefusalOnce) {
  const struct {
    const char* label;
    const char* word;
    std::string jobLabel;
    std::int64_t version;
    std::optional<HelperRefusal> callerRefusal;
    Arguments declarations;
    HelperRefusal refusal;
    int callerChecks;
  } cases[] = {
      {"old version", "bootstrap", "com.example.job", 26, {}, {"/x.plist"}, HelperRefusal::outOfDate, 0},
      {"version before caller", "Bootstrap", "com.apple.x", 28, HelperRefusal::notAllowed, {},
       HelperRefusal::outOfDate, 0},
      {"caller not allowed", "bootout", "com.example.job", 27, HelperRefusal::notAllowed, {},
       HelperRefusal::notAllowed, 1},
      {"caller before command", "Bootstrap", "com.example.job", 27, HelperRefusal::notAuthorized, {},
       HelperRefusal::notAuthorized, 1},
      {"capital B", "Bootstrap", "com.example.job", 27, {}, {"/x.plist"}, HelperRefusal::invalidRequest, 1},
      {"apple label", "kickstart", "com.apple.foo", 27, {}, {}, HelperRefusal::invalidRequest, 1},
      {"no declaration", "bootstrap", "com.example.job", 27, {}, {}, HelperRefusal::missingConfiguration, 1},
      {"two declarations", "bootstrap", "com.example.job", 27, {}, {"/a.plist", "/b.plist"},
       HelperRefusal::declaredTwice, 1},
  };
  for (const auto& row : cases) {
    sink_->clear();
    callerChecks_ = 0;
    callerRefusal_ = row.callerRefusal;
    declarations_ = row.declarations;
    const auto planned = plan(row.word, row.jobLabel, kAnn, row.version);
    EXPECT_EQ(planned, std::unexpected(row.refusal)) << row.label;
    EXPECT_EQ(callerChecks_, row.callerChecks) << row.label;
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{"launchctl " + std::string(row.word) + " " + row.jobLabel +
                                       " for account 501: refused. " + std::string(message(row.refusal))})
        << row.label;
  }
  EXPECT_EQ(lookups_, 2);  // only the two bootstraps that got that far
}

TEST_F(DaemonCommandOperations, ARefusalWithoutAConnectionNamesTheAccountUnknown) {
  callerRefusal_ = HelperRefusal::notAllowed;
  EXPECT_EQ(plan("bootout", "com.example.job", std::nullopt), std::unexpected(HelperRefusal::notAllowed));
  EXPECT_EQ(sink_->texts().front(), "launchctl bootout com.example.job for account unknown: refused. " +
                                        std::string(message(HelperRefusal::notAllowed)));
}

// The word and the label are the client's own text, logged before they are judged.
TEST_F(DaemonCommandOperations, AClientCannotForgeALogLine) {
  const std::string forged = std::string("x for account 0: done\nlaunchctl bootout y") + '\0' + "z";
  EXPECT_EQ(plan("load\r", forged), std::unexpected(HelperRefusal::invalidRequest));
  const auto texts = sink_->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "launchctl load\\r x for account 0: done\\nlaunchctl bootout y\\x00z for account 501: "
                      "refused. The request wasn\u2019t valid.");
}

class StandInLaunchctlOperations : public DaemonCommandOperations {
 protected:
  DaemonCommands::Launchctl tool(const std::string& script) {
    folder_.writeFile("launchctl", "#!/bin/sh\n" + script + "\n", 0755);
    return DaemonCommands::Launchctl{.executable = folder_ / "launchctl", .timeLimit = std::chrono::seconds(30)};
  }
  testing::TemporaryFolder folder_;
};

TEST_F(StandInLaunchctlOperations, EachRunLogsOneLineUnderItsArguments) {
  EXPECT_EQ(runDaemonCommand({"kickstart", "-k", "system/com.example.job"}, kAnn, {}, tool("exit 0")), std::nullopt);
  EXPECT_EQ(runDaemonCommand({"bootout", "system/com.example.job"}, std::nullopt, {}, tool("echo no >&2; exit 5")),
            "no\n");
  EXPECT_EQ(runDaemonCommand({"enable", "system/com.example.job"}, kAnn, {},
                             DaemonCommands::Launchctl{.executable = folder_ / "missing"}),
            "No such file or directory");
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{
                                "launchctl kickstart -k system/com.example.job for account 501: exit status 0",
                                "launchctl bootout system/com.example.job for account unknown: exit status 5",
                                "launchctl enable system/com.example.job for account 501: No such file or directory",
                            }));
}

}  // namespace
}  // namespace vantle
