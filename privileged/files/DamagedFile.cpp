#include "privileged/files/DamagedFile.h"

#include <fcntl.h>

#include <cstdio>
#include <ctime>

#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle::DamagedFile {

namespace Posix = platform::Posix;
namespace PathText = platform::PathText;

std::string stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

platform::PosixResult<std::string> setAside(const std::string& path, std::chrono::system_clock::time_point now) {
  const std::string folder = PathText::deletingLastPathComponent(path);
  const std::string name = PathText::lastPathComponent(path);
  const std::string base = PathText::deletingPathExtension(name);
  const std::string extension = PathText::pathExtension(name);
  const std::string prefix = base + "-damaged-" + stamp(now);
  const std::string suffix = extension.empty() ? std::string() : "." + extension;

  auto folderFd = Posix::openSearchOnly(folder.empty() ? std::string(".") : folder);
  if (!folderFd) return std::unexpected(folderFd.error());

  std::string candidate = prefix + suffix;
  for (int n = 2; Posix::statAt(folderFd->borrow(), candidate, Posix::Follow::no).has_value(); ++n) {
    candidate = prefix + "-" + std::to_string(n) + suffix;
  }
  auto moved = Posix::renameExclusive(folderFd->borrow(), name, folderFd->borrow(), candidate);
  if (!moved) return std::unexpected(moved.error());
  return PathText::appendingPathComponent(folder, candidate);
}

}  // namespace vantle::DamagedFile
