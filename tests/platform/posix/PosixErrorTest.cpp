/*
 * Checks how error numbers map to a code and a text, with unknown numbers folded into EIO.
 */
#include "platform/posix/PosixError.h"

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

TEST(PosixErrorTest, KnownCodesKeepTheirCodeAndThePlatformText) {
  EXPECT_EQ(PosixError(ENOENT).code(), ENOENT);
  EXPECT_EQ(PosixError(ENOENT).description(), "No such file or directory");
  EXPECT_EQ(PosixError(ELOOP).description(), "Too many levels of symbolic links");
}

TEST(PosixErrorTest, UnknownCodesReadAsIoError) {
  // Zero and negative numbers count as unknown too, so a PosixError built from them still reads as
  // a failure.
  for (int code : {0, -1, 4095, 100000}) {
    EXPECT_EQ(PosixError(code).code(), EIO) << code;
    EXPECT_EQ(PosixError(code).description(), "Input/output error") << code;
  }
}

TEST(PosixErrorTest, FromErrnoTakesTheThreadsLastError) {
  errno = EACCES;
  EXPECT_EQ(PosixError::fromErrno(), PosixError(EACCES));
}

}  // namespace
}  // namespace vantle::platform
