#pragma once

// The operating system version a program runs on. On this platform it is the
// running kernel's release ("6.1.0-18-amd64" reads as 6.1.0); tests give a fixed
// version instead. A value; safe from any thread.

#include <compare>
#include <string_view>

namespace vantle::platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

class ProcessInfo {
 public:
  // Reads the version of the system running now; 0.0.0 when it cannot be read.
  ProcessInfo();
  explicit ProcessInfo(OperatingSystemVersion version) : version_(version) {}

  [[nodiscard]] OperatingSystemVersion operatingSystemVersion() const { return version_; }
  [[nodiscard]] bool isOperatingSystemAtLeast(OperatingSystemVersion version) const { return version_ >= version; }

  // The leading "major.minor.patch" numbers of a release text, missing ones 0.
  [[nodiscard]] static OperatingSystemVersion parseRelease(std::string_view release);

 private:
  OperatingSystemVersion version_;
};

}  // namespace vantle::platform
