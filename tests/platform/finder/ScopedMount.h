#pragma once

// A mount made for one test and undone when it ends (detached, so that a busy
// mount never outlives the test). Tests skip where mounting is not permitted.

#include <sys/mount.h>

#include <cerrno>
#include <optional>
#include <string>

namespace vantle::testing {

class ScopedMount {
 public:
  // Binds source at target; the errno on failure.
  static std::optional<ScopedMount> bind(const std::string& source, const std::string& target, int& error) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = errno;
      return std::nullopt;
    }
    return ScopedMount(target);
  }
  static std::optional<ScopedMount> tmpfs(const std::string& target, int& error) {
    if (::mount("vantle-test", target.c_str(), "tmpfs", 0, "size=64k") != 0) {
      error = errno;
      return std::nullopt;
    }
    return ScopedMount(target);
  }

  ScopedMount(ScopedMount&& other) noexcept : target_(std::move(other.target_)) { other.target_.clear(); }
  ScopedMount& operator=(ScopedMount&&) = delete;
  ScopedMount(const ScopedMount&) = delete;
  ~ScopedMount() { unmount(); }

  bool remountReadOnly() {
    return ::mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  void unmount() {
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }

 private:
  explicit ScopedMount(std::string target) : target_(std::move(target)) {}
  std::string target_;
};

// Whether mounting failed for want of the right to mount.
inline bool notPermitted(int error) { return error == EPERM || error == EACCES; }

}  // namespace vantle::testing
