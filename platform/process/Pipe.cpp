/*
 * Wraps pipe2 and a poll of a single descriptor, turning their failures into error values.
 */
#include "platform/process/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vantle::platform {

PosixResult<Pipe> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return lastError();
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

PosixResult<bool> waitForInput(BorrowedFd fd, std::chrono::milliseconds timeout) {
  pollfd entry{.fd = fd.get(), .events = POLLIN, .revents = 0};
  // Zero makes poll return at once; a negative count makes it wait without limit.
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return lastError();
  return ready > 0;
}

}  // namespace vantle::platform
