#pragma once

// The one owner of a descriptor, and a non-owning view of one.

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace vantle::platform {

// A descriptor someone else owns; valid only while its owner is.
class BorrowedFd {
 public:
  constexpr explicit BorrowedFd(int fd) : fd_(fd) {}
  [[nodiscard]] constexpr int get() const { return fd_; }

 private:
  int fd_;
};

// The folder path-based calls start from (AT_FDCWD): an absolute path given as the name
// of an *At call is looked up from "/".
[[nodiscard]] constexpr BorrowedFd workingFolder() { return BorrowedFd(AT_FDCWD); }

// Owns one descriptor and closes it exactly once, never retrying after EINTR.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] BorrowedFd borrow() const { return BorrowedFd(fd_); }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vantle::platform
