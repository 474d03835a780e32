#include "privileged/daemons/DaemonCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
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
    return launchctlArguments(commandWord, label, system, [this](std::string_view label) {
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
    return launchctlArguments("bootstrap", "com.example.job", systemLabels(), [&](std::string_view label) {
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
  EXPECT_TRUE(trustedDeclarations(platform::linuxFileSystem(), "com.example.job").empty());
}

}  // namespace
}  // namespace vantle
