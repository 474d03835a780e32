#include "privileged/daemons/DaemonCommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using DaemonCommands::Launchctl;
using DaemonCommands::Outcome;
using Arguments = std::vector<std::string>;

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

// Counts what planning asks of the declaration lookup.
class DaemonCommandArguments : public ::testing::Test {
 protected:
  std::expected<Arguments, HelperRefusal> arguments(std::string_view commandWord, std::string_view label,
                                                    const LaunchJobDeclarations::LabelSet& system = systemLabels()) {
    return DaemonCommands::arguments(commandWord, label, system, [this](std::string_view label) {
      ++lookups_;
      lookedUp_ = std::string(label);
      return declarations_;
    });
  }

  Arguments declarations_{"/Library/LaunchDaemons/com.example.job.plist"};
  int lookups_ = 0;
  std::string lookedUp_;
};

TEST_F(DaemonCommandArguments, EachCommandHasItsFixedArgumentList) {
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
    const auto planned = arguments(row.word, "com.example.job");
    ASSERT_TRUE(planned.has_value()) << row.word;
    EXPECT_EQ(*planned, row.arguments) << row.word;
  }
  // Only bootstrap needs the declaring file.
  EXPECT_EQ(lookups_, 1);
  EXPECT_EQ(lookedUp_, "com.example.job");
}

TEST_F(DaemonCommandArguments, RefusesWordsLabelsAndDeclarationsItCannotUse) {
  const struct {
    const char* label;
    const char* word;
    std::string jobLabel;
    Arguments declarations;
    LaunchJobDeclarations::LabelSet system;
    HelperRefusal refusal;
  } cases[] = {
      {"capital B", "Bootstrap", "com.example.job", {"/x.plist"}, systemLabels(), HelperRefusal::invalidRequest},
      {"unknown word", "load", "com.example.job", {}, systemLabels(), HelperRefusal::invalidRequest},
      {"apple label", "kickstart", "com.apple.foo", {}, systemLabels(), HelperRefusal::invalidRequest},
      {"helper's own label", "restart", "com.quarnel.Vantle.Helper", {}, systemLabels(),
       HelperRefusal::invalidRequest},
      {"system job", "disable", "com.vendor.systemjob", {}, systemLabels(), HelperRefusal::invalidRequest},
      {"system job instance", "enable", "com.vendor.systemjob.1B4E28BA-2FA1-11D2-883F-0016D3CCA427", {},
       systemLabels(), HelperRefusal::invalidRequest},
      {"label with a space", "enable", "com.example.job; reboot", {}, systemLabels(), HelperRefusal::invalidRequest},
      {"label with a newline", "enable", "com.example.job\nx", {}, systemLabels(), HelperRefusal::invalidRequest},
      {"system labels unknown", "kickstart", "com.example.job", {"/x.plist"}, {}, HelperRefusal::invalidRequest},
      {"invalid label before lookup", "bootstrap", "-x", {"/x.plist"}, systemLabels(),
       HelperRefusal::invalidRequest},
      {"no declaration", "bootstrap", "com.example.job", {}, systemLabels(), HelperRefusal::missingConfiguration},
      {"two declarations", "bootstrap", "com.example.job", {"/a.plist", "/b.plist"}, systemLabels(),
       HelperRefusal::declaredTwice},
  };
  for (const auto& row : cases) {
    declarations_ = row.declarations;
    EXPECT_EQ(arguments(row.word, row.jobLabel, row.system), std::unexpected(row.refusal)) << row.label;
  }
  EXPECT_EQ(lookups_, 2);  // only the two bootstraps that got that far
}

TEST(DaemonCommandDeclarations, BootstrapNeedsExactlyOneTrustedDeclaration) {
  testing::TemporaryFolder folder;
  const std::string daemons = folder.makeFolder("LaunchDaemons");
  const auto bootstrap = [&] {
    return DaemonCommands::arguments("bootstrap", "com.example.job", systemLabels(), [&](std::string_view label) {
      return LaunchJobDeclarations::declarations(platform::linuxFileSystem(), label, daemons, {0});
    });
  };
  folder.writeFile("LaunchDaemons/other.plist", xmlPlist("com.example.other"));
  EXPECT_EQ(bootstrap(), std::unexpected(HelperRefusal::missingConfiguration));

  folder.writeFile("LaunchDaemons/first.plist", xmlPlist("com.example.job"));
  EXPECT_EQ(bootstrap(), (Arguments{"bootstrap", "system", daemons + "/first.plist"}));

  folder.writeFile("LaunchDaemons/second.plist", xmlPlist("com.example.job"));
  EXPECT_EQ(bootstrap(), std::unexpected(HelperRefusal::declaredTwice));
}

TEST(DaemonCommandDeclarations, TheHelpersLookupReadsLibraryLaunchDaemons) {
  std::error_code ignored;
  if (std::filesystem::exists("/Library/LaunchDaemons", ignored)) {
    GTEST_SKIP() << "this machine has /Library/LaunchDaemons";
  }
  EXPECT_TRUE(DaemonCommands::trustedDeclarations(platform::linuxFileSystem(), "com.example.job").empty());
}

// A launchctl stand-in that records its arguments, one per NUL-terminated entry, then
// runs the given shell script.
class StandInLaunchctl : public ::testing::Test {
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
    const auto planned = DaemonCommands::arguments(word(command), "com.example.job", systemLabels(),
                                                   [](std::string_view) { return Arguments{"/x.plist"}; });
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(DaemonCommands::run(*planned, {}, launchctl), (Outcome{std::nullopt, "exit status 0"}))
        << word(command);
    EXPECT_EQ(recorded(), *planned) << word(command);
  }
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
    EXPECT_EQ(DaemonCommands::run({"bootout", "system/com.example.job"}, {}, tool(row.script)),
              (Outcome{row.reply, row.log}))
        << row.label;
  }
}

TEST_F(StandInLaunchctl, EndsAHangingLaunchctlAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = DaemonCommands::run({"kickstart", "system/com.example.job"}, {}, tool("exec sleep 30", 500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  const std::string text = "The command did not answer in time, so Vantle ended it.";
  EXPECT_EQ(outcome, (Outcome{text, text}));
}

TEST_F(StandInLaunchctl, RepliesStoppedWhenTheTaskIsCancelled) {
  std::optional<Outcome> outcome;
  {
    std::jthread task([&](std::stop_token stop) {
      outcome = DaemonCommands::run({"enable", "system/com.example.job"}, stop, tool("exec sleep 30"));
    });
    std::this_thread::sleep_for(200ms);
  }  // the jthread asks its task to stop, then joins it
  EXPECT_EQ(outcome, (Outcome{"Stopped before it finished.", "Stopped before it finished."}));
}

TEST_F(StandInLaunchctl, RepliesThePlatformsTextWhenLaunchctlCannotStart) {
  const auto outcome =
      DaemonCommands::run({"enable", "system/com.example.job"}, {}, Launchctl{.executable = folder_ / "missing"});
  EXPECT_EQ(outcome, (Outcome{"No such file or directory", "No such file or directory"}));
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
}

}  // namespace
}  // namespace vantle
