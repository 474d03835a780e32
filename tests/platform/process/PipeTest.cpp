/*
 * Checks that both pipe ends are close-on-exec and that waiting for input says false on a timeout,
 * and true for data and for end of file.
 */
#include "platform/process/Pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace vantle::platform {
namespace {

using namespace std::chrono_literals;

TEST(Pipe, BothEndsAreCloseOnExec) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());
  EXPECT_TRUE(::fcntl(pipe->readEnd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pipe->writeEnd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Pipe, WaitForInputTellsDataEndOfFileAndTimeoutApart) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value());

  const auto before = std::chrono::steady_clock::now();
  auto idle = waitForInput(pipe->readEnd.borrow(), 50ms);
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(*idle);
  // The bound sits below the 50 ms asked for, leaving slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 40ms);

  ASSERT_EQ(::write(pipe->writeEnd.get(), "x", 1), 1);
  auto data = waitForInput(pipe->readEnd.borrow(), 0ms);
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(*data);

  char byte = 0;
  // Takes the byte out, so that readiness in the last wait can come from end of file alone.
  ASSERT_EQ(::read(pipe->readEnd.get(), &byte, 1), 1);
  // Closing the one write end is what makes the end of file.
  pipe->writeEnd.reset();
  auto ended = waitForInput(pipe->readEnd.borrow(), 1000ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);  // end of file: the read that follows returns 0 at once
}

}  // namespace
}  // namespace vantle::platform
