#include "privileged/base/RequestLog.h"

#include <gtest/gtest.h>

#include "privileged/base/HelperRefusal.h"

namespace vantle {
namespace {

class RequestLogTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(requestSubject("Move to the Trash", 4294967295u), "Move to the Trash for account 4294967295");
}

TEST_F(RequestLogTest, OutcomeLineIsAllPublic) {
  logOutcome(requestSubject("Make its Trash", 501u), refusedLogText(HelperRefusal::noTrash));
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].full(), "Make its Trash for account 501: refused. There\u2019s no Trash to move this to.");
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
  EXPECT_EQ(lines[0].redacted(),
            "Move to the Trash for account 501 left <private>: The Vantle helper ran out of time before it got "
            "to this, so it stays where it was. Try again.");
}

// A text a client sent cannot end the line or pass for the start of another.
TEST_F(RequestLogTest, ControlCharactersInAnyTextAreEscaped) {
  const struct {
    const char* label;
    std::string text;
    std::string logged;
  } cases[] = {
      {"newline", "a\nb", "a\\nb"},
      {"carriage return and tab", "a\r\tb", "a\\r\\tb"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"escape and DEL", "a\x1B[2J\x7F", "a\\x1B[2J\\x7F"},
      {"C1 control", "a\u0085b\u009Bc", "a\\u0085b\\u009Bc"},
      {"a backslash stays readable", "a\\nb", "a\\\\nb"},
      {"text that is not UTF-8 passes", "a\xff\xc2", "a\xff\xc2"},
      {"letters beyond ASCII pass", "caf\u00e9 \u2019 \u00a0", "caf\u00e9 \u2019 \u00a0"},
  };
  for (const auto& row : cases) {
    sink_->clear();
    logLeftItem(row.text, row.text, row.text);
    logOutcome(row.text, row.text);
    EXPECT_EQ(sink_->texts(),
              (std::vector<std::string>{row.logged + " left " + row.logged + ": " + row.logged,
                                        row.logged + ": " + row.logged}))
        << row.label;
  }
}

}  // namespace
}  // namespace vantle
