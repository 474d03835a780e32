/*
 * Asks uname for the kernel release and parses up to three numbers from its start.
 */
#include "platform/finder/ProcessInfo.h"

#include <sys/utsname.h>

#include <charconv>

namespace vantle::platform {

ProcessInfo::ProcessInfo() {
  struct utsname names {};
  if (::uname(&names) == 0) version_ = parseRelease(names.release);
}

OperatingSystemVersion ProcessInfo::parseRelease(std::string_view release) {
  int parts[3] = {0, 0, 0};
  const char* at = release.data();
  const char* const end = release.data() + release.size();
  for (int i = 0; i < 3; ++i) {
    const auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc{}) {
      parts[i] = 0;
      break;
    }
    at = next;
    // In "6.1.0-18-amd64" the third number ends at the hyphen; "6.1-rc2" stops after the 1 and
    // leaves the patch at 0.
    if (at == end || *at != '.') break;
    ++at;
  }
  return {parts[0], parts[1], parts[2]};
}

}  // namespace vantle::platform
