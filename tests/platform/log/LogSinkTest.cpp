/*
 * Checks the two renderings of a log line, redacted and full, and the in-memory sink that other
 * tests use to see what was logged.
 */
#include "platform/log/LogSink.h"

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

TEST(LogSinkTest, SystemLogFormHidesOnlyPrivatePieces) {
  const LogLine line{{{"Put Back for account 501", false},
                      {" left ", false},
                      {"/Users/ann/.Trash/x", true},
                      {": ", false},
                      {"It isn\u2019t in the Trash.", false}}};
  EXPECT_EQ(line.redacted(), "Put Back for account 501 left <private>: It isn\u2019t in the Trash.");
  EXPECT_EQ(line.full(), "Put Back for account 501 left /Users/ann/.Trash/x: It isn\u2019t in the Trash.");
}

TEST(LogSinkTest, CapturingSinkKeepsLinesInOrder) {
  CapturingSink sink;
  sink.write({{{"one", false}}});
  // The private mark survives capture, yet texts() shows "two" in clear, so tests can compare the
  // complete wording.
  sink.write({{{"two", true}}});
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(sink.lines()[1].pieces[0].isPrivate);
  sink.clear();
  EXPECT_TRUE(sink.texts().empty());
}

}  // namespace
}  // namespace vantle::platform
