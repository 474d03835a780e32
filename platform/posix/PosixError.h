#pragma once

// One POSIX error code as a value. A code the platform does not know reads as EIO,
// so every error carries a description the user can be shown.

#include <cerrno>
#include <expected>
#include <string>

namespace vantle::platform {

class PosixError {
 public:
  explicit PosixError(int code);

  // The error of the last failed call on this thread; read it before any other call.
  [[nodiscard]] static PosixError fromErrno() { return PosixError(errno); }

  [[nodiscard]] int code() const { return code_; }
  // The platform's text for the code ("No such file or directory").
  [[nodiscard]] std::string description() const;

  friend bool operator==(const PosixError&, const PosixError&) = default;

 private:
  int code_;
};

template <typename T>
using PosixResult = std::expected<T, PosixError>;

// The errno of a failed call as an unexpected value.
[[nodiscard]] inline std::unexpected<PosixError> lastError() { return std::unexpected(PosixError::fromErrno()); }

}  // namespace vantle::platform
