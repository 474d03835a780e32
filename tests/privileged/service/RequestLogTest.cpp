/*
 * Checks the wording of the request log and which parts of a line stay readable once redacted. The
 * fixture swaps a capturing sink into the shared request log, so each test reads back what the
 * logging functions wrote, first in full and then as redacted.
 */
#include "privileged/service/RequestLog.h"

#include <gtest/gtest.h>

#include "privileged/service/HelperRefusal.h"

namespace vantle {
namespace {

class RequestLogTest : public ::testing::Test {
 protected:
  // setSink hands back the sink it replaces. TearDown puts that one back, so later tests in the
  // same process don't write into this fixture's sink.
  void SetUp() override { previous_ = requestLog().setSink(sink_); }
  void TearDown() override { requestLog().setSink(previous_); }

  std::shared_ptr<platform::CapturingSink> sink_ = std::make_shared<platform::CapturingSink>();
  std::shared_ptr<platform::LogSink> previous_;
};

TEST_F(RequestLogTest, NamesTheHelpersSubsystemAndCategory) {
  EXPECT_EQ(requestLog().subsystem(), "com.quarnel.Vantle.Helper");
  EXPECT_EQ(requestLog().category(), "Requests");
}

TEST_F(RequestLogTest, SubjectNamesTheAccountOrUnknown) {
  EXPECT_EQ(requestSubject("Make its Trash", 501u), "Make its Trash for account 501");
  EXPECT_EQ(requestSubject("Put Back", std::nullopt), "Put Back for account unknown");
  // The largest 32-bit unsigned value, 2^32 - 1, must print as it is and not as -1 or as unknown.
  EXPECT_EQ(requestSubject("Move to the Trash", 4294967295u), "Move to the Trash for account 4294967295");
}

TEST_F(RequestLogTest, OutcomeLineIsAllPublic) {
  logOutcome(requestSubject("Make its Trash", 501u), refusedLogText(HelperRefusal::noTrash));
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].full(), "Make its Trash for account 501: refused. There\u2019s no Trash to move this to.");
  // Equal texts mean that no part of the line was marked private.
  EXPECT_EQ(lines[0].redacted(), lines[0].full());
}

TEST_F(RequestLogTest, LeftItemLineHidesOnlyThePath) {
  logLeftItem(requestSubject("Move to the Trash", 501u), "/Users/ann/Library/Keychains",
              message(HelperRefusal::ranOutOfTime));
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].full(),
            "Move to the Trash for account 501 left /Users/ann/Library/Keychains: The Vantle helper ran out of "
            "time before it got to this, so it stays where it was. Try again.");
  // Only the path turns into <private>; the account and the reason stay readable, so a redacted
  // log still tells why an item was left.
  EXPECT_EQ(lines[0].redacted(),
            "Move to the Trash for account 501 left <private>: The Vantle helper ran out of time before it got "
            "to this, so it stays where it was. Try again.");
}

}  // namespace
}  // namespace vantle
