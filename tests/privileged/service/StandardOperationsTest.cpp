/*
 * Drives StandardOperations through its public requests with a fake account database, a temporary
 * folder and a captured log. The requests are refused in stages, and the tests pin that order: the
 * out-of-date check, then the item count or path lengths, then the caller, then the work itself.
 * The fake's lookup counter tells whether a request got as far as the caller check. Replies are
 * compared with the refusal messages, and the captured log with the lines a refusal or success
 * should leave.
 */
#include "privileged/service/StandardOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "privileged/base/RequestLog.h"
#include "tests/support/FakeUserDatabase.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

constexpr std::uint32_t kAnn = 501;    // an administrator
constexpr std::uint32_t kBob = 502;    // a standard account
// With no approval bytes, bob is refused as notAuthorized, while ann passes the caller check by
// being an administrator.
const std::vector<std::uint8_t> kNoApproval;

// Every path is distinct, so each gets its own entry in a reply. A shorter list is also the
// beginning of a longer one, which lets a test compare paths(100) with the start of paths(200).
std::vector<std::string> paths(std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back("/Applications/App" + std::to_string(i) + ".app");
  return list;
}

class StandardOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = requestLog().setSink(sink_);
    // Group 80 makes ann an administrator; bob is added without it. Neither home has a .Trash
    // folder yet, and some tests rely on that.
    users_->add(kAnn, "ann", folder_.makeFolder("ann"), 80);
    users_->add(kBob, "bob", folder_.makeFolder("bob"));
    ::chown((folder_ / "ann").c_str(), kAnn, 20);
  }
  void TearDown() override { requestLog().setSink(previous_); }

  // The number of caller checks made so far: each looks up the account first.
  int callerChecks() const { return users_->userLookups; }

  testing::TemporaryFolder folder_;
  std::shared_ptr<testing::FakeUserDatabase> users_ = std::make_shared<testing::FakeUserDatabase>();
  // Built from users_, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  StandardOperations operations_{{platform::linuxFileSystem(), users_, AdministratorAuthorization::standard()}};
  std::shared_ptr<platform::CapturingSink> sink_ = std::make_shared<platform::CapturingSink>();
  std::shared_ptr<platform::LogSink> previous_;
};

std::string refusedLine(const std::string& subject, HelperRefusal refusal) {
  return subject + ": " + refusedLogText(refusal);
}

TEST_F(StandardOperationsTest, AnOutOfDateMoveOfTwoHundredPathsRefusesTheFirstHundredAndChecksNoCaller) {
  // Throughout this file 26 as the second argument draws outOfDate, while 27 lets the request go
  // on to the later checks.
  const auto reply = operations_.moveToTrash(kAnn, 26, kNoApproval, paths(200));
  EXPECT_TRUE(reply.moved.empty());
  ASSERT_EQ(reply.refused.size(), 100u);
  for (const auto& path : paths(100)) EXPECT_EQ(reply.refused.at(path), message(HelperRefusal::outOfDate));
  // The last of 101 paths is App100, the first one past the hundred that the reply names.
  EXPECT_FALSE(reply.refused.contains(paths(101).back()));
  // One line stands for the whole request, however many paths it refused.
  EXPECT_EQ(sink_->texts(), std::vector<std::string>{refusedLine("Move to the Trash for account 501",
                                                                 HelperRefusal::outOfDate)});
  EXPECT_EQ(callerChecks(), 0);
}

TEST_F(StandardOperationsTest, AMoveOfAHundredPathsPassesTheCountAndOneMoreDoesNot) {
  // Bob is used so that nothing is moved: being refused as notAuthorized, and not as tooManyItems,
  // shows that a hundred paths got past the count.
  const auto hundred = operations_.moveToTrash(kBob, 27, kNoApproval, paths(100));
  EXPECT_EQ(hundred, refusedWhole(paths(100), HelperRefusal::notAuthorized));
  EXPECT_EQ(callerChecks() > 0, true);
  // The first request has already raised the counter, so the second is measured against this
  // value. No change means the count was refused before the caller was looked up.
  const int before = callerChecks();
  const auto more = operations_.moveToTrash(kBob, 27, kNoApproval, paths(101));
  EXPECT_EQ(more, refusedWhole(paths(101), HelperRefusal::tooManyItems));
  EXPECT_EQ(more.refused.size(), 100u);
  EXPECT_EQ(callerChecks(), before);
}

TEST_F(StandardOperationsTest, ARefusedMoveKeepsTheFirstEntryOfAPathNamedTwice) {
  // Three paths give two entries, because the reply is keyed by path and "/a" comes twice.
  const auto reply = operations_.moveToTrash(kAnn, 26, kNoApproval, {"/a", "/a", "/b"});
  EXPECT_EQ(reply.refused.size(), 2u);
}

TEST_F(StandardOperationsTest, ARequestWithoutAConnectionIsNotAllowedAndLoggedForAnUnknownAccount) {
  EXPECT_EQ(operations_.makeTrash(std::nullopt, 27, kNoApproval), message(HelperRefusal::notAllowed));
  EXPECT_EQ(operations_.moveToTrash(std::nullopt, 27, kNoApproval, {"/a"}),
            refusedWhole({"/a"}, HelperRefusal::notAllowed));
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{
                                refusedLine("Make its Trash for account unknown", HelperRefusal::notAllowed),
                                refusedLine("Move to the Trash for account unknown", HelperRefusal::notAllowed)}));
}

TEST_F(StandardOperationsTest, APutBackChecksBothPathLengthsBeforeTheCaller) {
  // The slash and 1022 letters make 1023 bytes, the longest path accepted here; one more letter
  // makes 1024 and is refused.
  const std::string longest = "/" + std::string(1022, 'a');
  const std::string tooLong = "/" + std::string(1023, 'a');
  const std::string trashItem = folder_ / "ann/.Trash/x";
  // The long path is first the destination and then the item in the Trash, so dropping either
  // length check fails one of these two lines.
  EXPECT_EQ(operations_.putBack(kAnn, 27, kNoApproval, trashItem, tooLong), message(HelperRefusal::pathTooLong));
  EXPECT_EQ(operations_.putBack(kAnn, 27, kNoApproval, tooLong, longest), message(HelperRefusal::pathTooLong));
  EXPECT_EQ(callerChecks(), 0);
  EXPECT_EQ(operations_.putBack(kBob, 27, kNoApproval, trashItem, longest), message(HelperRefusal::notAuthorized));
  EXPECT_GT(callerChecks(), 0);
  // An administrator without a Trash: the item is named in the log from here on.
  EXPECT_EQ(operations_.putBack(kAnn, 27, kNoApproval, trashItem, longest), message(HelperRefusal::notInTrash));
  EXPECT_EQ(sink_->lines().back().redacted(),
            "Put Back for account 501 left <private>: " + std::string(message(HelperRefusal::notInTrash)));
  // Both paths are too long as well, yet outOfDate is the answer, so that check has to come before
  // the lengths.
  EXPECT_EQ(operations_.putBack(kAnn, 26, kNoApproval, tooLong, tooLong), message(HelperRefusal::outOfDate));
}

TEST_F(StandardOperationsTest, MakingTheTrashRepliesNullWhenThereIsOneAndNeverMakesAHomeTrash) {
  // Ann's home has no .Trash at this point. The request must report that and leave the home as it
  // was, which the next line checks on disk.
  EXPECT_EQ(operations_.makeTrash(kAnn, 27, kNoApproval), message(HelperRefusal::noTrash));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ann/.Trash"));
  folder_.makeFolder("ann/.Trash", 0700);
  // Giving a folder to another account takes root's privileges, so without them the test stops
  // here instead of failing later with a misleading reply.
  ASSERT_EQ(::chown((folder_ / "ann/.Trash").c_str(), kAnn, 20), 0);
  const std::optional<std::string> reply = operations_.makeTrash(kAnn, 27, kNoApproval);
  EXPECT_EQ(reply, std::nullopt);  // null, not an empty string
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{
                                refusedLine("Make its Trash for account 501", HelperRefusal::noTrash),
                                "Make its Trash for account 501: done"}));
}

TEST_F(StandardOperationsTest, TheLedgerGoesOnlyToAnAdministratorWhateverTheApproval) {
  // Even an authorization that grants every approval: the ledger request carries none.
  class GrantsAll : public AdministratorAuthorization {
   protected:
    bool grants(std::span<const std::uint8_t>) const override { return true; }
  };
  StandardOperations generous{{platform::linuxFileSystem(), users_, std::make_shared<GrantsAll>()}};
  // Bob is refused even though this authorization would say yes to anything, so only being an
  // administrator counts for this request.
  EXPECT_EQ(generous.moveLedgerToTrash(kBob, 27), message(HelperRefusal::notAuthorized));
  EXPECT_EQ(generous.moveLedgerToTrash(kAnn, 26), message(HelperRefusal::outOfDate));
}

}  // namespace
}  // namespace vantle
