#pragma once

// Pipes for a child's output, and the bounded wait a reader makes on one.

#include <chrono>

#include "platform/posix/PosixError.h"
#include "platform/posix/UniqueFd.h"

namespace vantle::platform {

// Both ends close-on-exec: a child gets an end only through an explicit dup2.
struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

[[nodiscard]] PosixResult<Pipe> makePipe();

// Waits at most timeout for the descriptor to have input, end of file or an error
// to report. True when a read would not block; false when the time passed. EINTR is
// returned as an error for the caller to retry.
[[nodiscard]] PosixResult<bool> waitForInput(BorrowedFd fd, std::chrono::milliseconds timeout);

}  // namespace vantle::platform
