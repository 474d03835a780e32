#include "privileged/daemons/LaunchJobDeclarations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/plist/BinaryPropertyList.h"
#include "privileged/protected/ClosedChain.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::LaunchJobDeclarations {
namespace {

const std::set<std::uint32_t> kRoot{0};

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

std::string xmlPlist(const std::string& label, const std::string& padding = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>Label</key><string>" +
         label + "</string><key>Padding</key><string>" + padding + "</string></dict></plist>\n";
}

// An XML job file of exactly size bytes.
std::string xmlPlistOfSize(const std::string& label, std::size_t size) {
  const std::size_t bare = xmlPlist(label).size();
  return xmlPlist(label, std::string(size - bare, 'x'));
}

std::string binaryPlist(const platform::PropertyList& value) {
  const auto bytes = platform::BinaryPropertyList::write(value);
  EXPECT_TRUE(bytes.has_value());
  return std::string(bytes->begin(), bytes->end());
}

LabelSet set(std::initializer_list<const char*> labels) {
  LabelSet out;
  for (const char* label : labels) out.insert(label);
  return out;
}

TEST(LabelOfFile, GivesTheDeclaredLabelOrTheFileName) {
  testing::TemporaryFolder folder;
  folder.writeFile("xml.plist", xmlPlist("com.example.xml"));
  folder.writeFile("binary.plist", binaryPlist(platform::PropertyList::Dictionary{{"Label", "com.example.binary"}}));
  folder.writeFile("com.example.job.plist", "this is not a property list");
  folder.writeFile("numeric.plist",
                   binaryPlist(platform::PropertyList::Dictionary{{"Label", static_cast<std::int64_t>(7)}}));
  folder.writeFile("array.plist", binaryPlist(platform::PropertyList::Array{"com.example.array"}));
  folder.writeFile("unlabelled.plist", binaryPlist(platform::PropertyList::Dictionary{{"Program", "/bin/true"}}));
  folder.writeFile("empty.plist", "");
  folder.writeFile("exactly.plist", xmlPlistOfSize("com.example.exactly", maximumFileSize));
  folder.writeFile("over.plist", xmlPlistOfSize("com.example.over", maximumFileSize + 1));
  folder.writeFile("unreadable.plist", xmlPlist("com.example.unreadable"), 0000);
  folder.makeLink("link.plist", folder / "xml.plist");
  folder.makeFolder("folder.plist");
  ASSERT_EQ(::mkfifo((folder / "fifo.plist").c_str(), 0644), 0);

  const struct {
    const char* name;
    const char* label;
  } cases[] = {
      {"xml.plist", "com.example.xml"},
      {"binary.plist", "com.example.binary"},
      {"com.example.job.plist", "com.example.job"},
      {"numeric.plist", "numeric"},
      {"array.plist", "array"},
      {"unlabelled.plist", "unlabelled"},
      {"empty.plist", "empty"},
      {"exactly.plist", "com.example.exactly"},
      {"over.plist", "over"},
      // Root reads it regardless of its mode.
      {"unreadable.plist", "com.example.unreadable"},
      {"link.plist", "link"},
      {"folder.plist", "folder"},
      {"fifo.plist", "fifo"},
      {"missing.plist", "missing"},
  };
  for (const auto& row : cases) EXPECT_EQ(labelOfFile(fs(), folder.path(), row.name), row.label) << row.name;
}

TEST(LabelsIn, ReadsEveryPlistNamedEntryOnly) {
  testing::TemporaryFolder folder;
  folder.writeFile("a.plist", xmlPlist("com.example.a"));
  folder.writeFile("b.plist", "not a property list");
  folder.writeFile("c.PLIST", xmlPlist("com.example.c"));
  folder.writeFile("README", xmlPlist("com.example.readme"));
  folder.writeFile("twin.plist", xmlPlist("com.example.a"));
  EXPECT_EQ(labelsIn(fs(), folder.path()), set({"com.example.a", "b"}));
  EXPECT_TRUE(labelsIn(fs(), folder / "missing").empty());
}

TEST(SystemLabels, ReadTheSecondFolderOnlyWhenTheFirstGivesLabels) {
  testing::TemporaryFolder folder;
  folder.makeFolder("first");
  folder.makeFolder("second");
  folder.makeFolder("empty");
  folder.writeFile("first/one.plist", xmlPlist("com.example.one"));
  folder.writeFile("second/two.plist", xmlPlist("com.example.two"));
  EXPECT_EQ(systemLabels(fs(), folder / "first", folder / "second"), set({"com.example.one", "com.example.two"}));
  EXPECT_TRUE(systemLabels(fs(), folder / "empty", folder / "second").empty());
  EXPECT_TRUE(systemLabels(fs(), folder / "missing", folder / "second").empty());
}

TEST(IsSystemJob, MatchesTheLabelOrAnInstanceOfIt) {
  const LabelSet labels = set({"com.apple.example.service", "com.example.K"});
  const struct {
    const char* label;
    bool system;
  } cases[] = {
      {"com.apple.example.service", true},
      {"com.apple.example.service.1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
      {"com.apple.example.service.1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
      {"com.apple.example.service.1B4E28BA2FA111D2883F0016D3CCA427", false},
      {"com.apple.example.service.1B4E28BA-2FA1-11D2-883F-0016D3CCA42", false},
      {"com.apple.example.service.1B4E28BA-2FA1-11D2-883F-0016D3CCA4270", false},
      {"com.apple.example.service.1B4E28BA-2FA1-11D2-883F-0016D3CCA42G", false},
      {"com.apple.example.service.extra", false},
      {"com.apple.example", false},
      {"com.apple.other.1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},
      {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},
      // Texts match by canonical equivalence: U+212A KELVIN SIGN is the letter K.
      {"com.example.\u212A", true},
  };
  for (const auto& row : cases) EXPECT_EQ(isSystemJob(row.label, labels), row.system) << row.label;
}

TEST(IsValidLabel, AcceptsOnlyPlainJobLabels) {
  const struct {
    std::string label;
    bool valid;
  } cases[] = {
      {"com.example.helper_2+x", true},
      {"user@example.agent", true},
      {"a", true},
      {std::string(255, 'a'), true},
      {"com.apple", true},
      {"COM.APPLE.example", true},
      {"com.apple.foo", false},
      {".hidden", false},
      {"-x", false},
      {"com.example.with space", false},
      {std::string(256, 'a'), false},
      {"", false},
      {"com.example.caf\u00e9", false},
      {"com.example/job", false},
      {"com.example.job\n", false},
      {std::string("com.example\0job", 15), false},
  };
  for (const auto& row : cases) EXPECT_EQ(isValidLabel(row.label), row.valid) << row.label;
}

TEST(MayControl, RefusesInvalidSystemAndOwnLabels) {
  const LabelSet system = set({"com.vendor.systemjob"});
  EXPECT_TRUE(mayControl("com.example.daemon", system));
  EXPECT_FALSE(mayControl("com.example.daemon", LabelSet{}));
  EXPECT_FALSE(mayControl("com.vendor.systemjob", system));
  EXPECT_FALSE(mayControl("com.vendor.systemjob.1B4E28BA-2FA1-11D2-883F-0016D3CCA427", system));
  EXPECT_FALSE(mayControl("com.quarnel.Vantle.Helper", system));
  EXPECT_FALSE(mayControl("com.apple.example", system));
  EXPECT_FALSE(mayControl(".example", system));
}

TEST(MayControl, RefusesEveryLabelWhereTheSystemsJobsCannotBeRead) {
  std::error_code ignored;
  if (std::filesystem::exists("/System/Library/LaunchDaemons", ignored)) {
    GTEST_SKIP() << "this machine has /System/Library/LaunchDaemons";
  }
  const auto labels = SystemDaemons::labels(fs());
  EXPECT_TRUE(labels.empty());
  EXPECT_FALSE(mayControl("com.example.daemon", labels));
}

class Declarations : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder_;
  std::string daemons_ = folder_.makeFolder("LaunchDaemons");
};

TEST_F(Declarations, FindsTheFilesThatDeclareExactlyThisLabel) {
  folder_.writeFile("LaunchDaemons/job.plist", xmlPlist("com.example.job"));
  folder_.writeFile("LaunchDaemons/other.plist", xmlPlist("com.example.other"));
  folder_.writeFile("LaunchDaemons/case.plist", xmlPlist("com.example.Job"));
  folder_.writeFile("LaunchDaemons/job.plist.disabled", xmlPlist("com.example.job"));
  folder_.writeFile("LaunchDaemons/broken.plist", "<plist><dict><key>Label</key>");
  EXPECT_EQ(declarations(fs(), "com.example.job", daemons_, kRoot), std::vector<std::string>{daemons_ + "/job.plist"});
  EXPECT_TRUE(declarations(fs(), "com.example.missing", daemons_, kRoot).empty());
  EXPECT_TRUE(declarations(fs(), "com.example.job", folder_ / "missing", kRoot).empty());
}

TEST_F(Declarations, StopsAtTwo) {
  for (const char* name : {"a.plist", "b.plist", "c.plist"}) {
    folder_.writeFile(std::string("LaunchDaemons/") + name, xmlPlist("com.example.job"));
  }
  EXPECT_EQ(declarations(fs(), "com.example.job", daemons_, kRoot).size(), 2U);
}

TEST_F(Declarations, DoesNotReadFilesOverOneMebibyte) {
  folder_.writeFile("LaunchDaemons/large.plist", xmlPlistOfSize("com.example.large", 2000000));
  folder_.writeFile("LaunchDaemons/limit.plist", xmlPlistOfSize("com.example.limit", maximumFileSize));
  EXPECT_TRUE(declarations(fs(), "com.example.large", daemons_, kRoot).empty());
  EXPECT_EQ(declarations(fs(), "com.example.limit", daemons_, kRoot).size(), 1U);
}

TEST_F(Declarations, CountsARegularFileWhoeverOwnsIt) {
  const std::string path = folder_.writeFile("LaunchDaemons/job.plist", xmlPlist("com.example.job"));
  ASSERT_EQ(::chown(path.c_str(), 501, 20), 0);
  EXPECT_EQ(declarations(fs(), "com.example.job", daemons_, kRoot).size(), 1U);
}

// The folder is opened where its links lead; the answer names files as the caller named it.
TEST_F(Declarations, AFolderGivenThroughALinkIsReadWhereItLeadsAndNamedAsGiven) {
  folder_.writeFile("LaunchDaemons/job.plist", xmlPlist("com.example.job"));
  folder_.makeFolder("Elsewhere");
  folder_.writeFile("Elsewhere/job.plist", xmlPlist("com.example.job"));
  folder_.makeLink("Link", folder_ / "LaunchDaemons");
  EXPECT_EQ(declarations(fs(), "com.example.job", folder_ / "Link", kRoot),
            std::vector<std::string>{folder_ / "Link/job.plist"});
}

TEST_F(Declarations, IgnoresFifosAndFolders) {
  ASSERT_EQ(::mkfifo((daemons_ + "/fifo.plist").c_str(), 0644), 0);
  folder_.makeFolder("LaunchDaemons/folder.plist");
  EXPECT_TRUE(declarations(fs(), "com.example.job", daemons_, kRoot).empty());
}

class LinkedDeclarations : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::closedTemporaryFolder();
    if (!folder_) GTEST_SKIP() << "no folder on this machine has a closed chain up to /";
    daemons_ = folder_->makeFolder("LaunchDaemons");
    folder_->makeFolder("Trusted");
    folder_->writeFile("Trusted/job.plist", xmlPlist("com.example.job"));
    folder_->makeFolder("Open", 0777);
    folder_->writeFile("Open/job.plist", xmlPlist("com.example.job"));
  }
  std::unique_ptr<testing::TemporaryFolder> folder_;
  std::string daemons_;
};

TEST_F(LinkedDeclarations, CountOnlyWhenEveryFolderOnTheWayIsClosed) {
  folder_->makeLink("LaunchDaemons/trusted.plist", *folder_ / "Trusted/job.plist");
  EXPECT_EQ(declarations(fs(), "com.example.job", daemons_, kRoot), std::vector<std::string>{daemons_ + "/trusted.plist"});
  EXPECT_TRUE(declarations(fs(), "com.example.job", daemons_, {}).empty());
}

TEST_F(LinkedDeclarations, ALinkIntoAFolderOthersCanWriteDoesNotCount) {
  folder_->makeLink("LaunchDaemons/open.plist", *folder_ / "Open/job.plist");
  folder_->makeLink("LaunchDaemons/dangling.plist", *folder_ / "Trusted/missing.plist");
  EXPECT_TRUE(declarations(fs(), "com.example.job", daemons_, kRoot).empty());

  // Nor one into a folder another account owns.
  const std::string owned = folder_->makeFolder("Owned");
  folder_->writeFile("Owned/job.plist", xmlPlist("com.example.job"));
  ASSERT_EQ(::chown(owned.c_str(), 501, 20), 0);
  folder_->makeLink("LaunchDaemons/owned.plist", owned + "/job.plist");
  EXPECT_TRUE(declarations(fs(), "com.example.job", daemons_, kRoot).empty());
}

}  // namespace
}  // namespace vantle::LaunchJobDeclarations
