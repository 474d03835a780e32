/*
 * Checks that a logger passes lines to its current sink, that the sink can be exchanged between
 * writes, and that concurrent writers lose or mix nothing.
 */
#include "platform/log/Logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantle::platform {
namespace {

TEST(LoggerTest, SwappedSinkReceivesLinesAndTheOldOneIsGivenBack) {
  auto first = std::make_shared<CapturingSink>();
  Logger log("sub", "cat", first);
  log.write({{{"a", false}}});

  auto second = std::make_shared<CapturingSink>();
  // Shared pointers compare by address, so this must be the very same sink object.
  EXPECT_EQ(log.setSink(second), first);
  log.write({{{"b", false}}});
  EXPECT_EQ(first->texts(), std::vector<std::string>{"a"});
  EXPECT_EQ(second->texts(), std::vector<std::string>{"b"});
}

TEST(LoggerTest, LinesFromManyThreadsArriveWhole) {
  auto sink = std::make_shared<CapturingSink>();
  Logger log("sub", "cat", sink);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.write({{{"thread " + std::to_string(t), false}, {" line", false}}});
    });
  }
  // Destroying a jthread joins it, so all 4 x 200 lines are written before the sink is read.
  threads.clear();
  const auto texts = sink->texts();
  ASSERT_EQ(texts.size(), 800u);
  for (const std::string& text : texts) EXPECT_TRUE(text.ends_with(" line")) << text;
}

}  // namespace
}  // namespace vantle::platform
