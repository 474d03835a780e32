#include "privileged/protected/ClosedChain.h"

#include <sys/stat.h>

#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle::ClosedChain {
namespace {

namespace Posix = platform::Posix;
namespace PathText = platform::PathText;

// Each item from the path up to "/", every one looked at itself, never through a link.
bool chainIsClosed(std::string path, const std::set<std::uint32_t>& owners) {
  for (;;) {
    auto status = Posix::statPath(path, Posix::Follow::no);
    if (!status || !owners.contains(status->owner)) return false;
    // A link's own mode is always 0777 here and grants nothing; only its owner counts.
    if (!S_ISLNK(status->mode) && (status->mode & (S_IWGRP | S_IWOTH))) return false;
    if (path == "/") return true;
    const std::string parent = PathText::deletingLastPathComponent(path);
    if (parent.empty() || parent == path) return false;
    path = parent;
  }
}

}  // namespace

bool isClosed(const std::string& item, const std::set<std::uint32_t>& owners) {
  if (owners.empty()) return false;
  const std::string standardized = PathText::standardizedFileURLPath(item);
  auto resolved = Posix::realPath(standardized);
  if (!resolved) return false;
  if (!chainIsClosed(standardized, owners)) return false;
  return *resolved == standardized || chainIsClosed(*resolved, owners);
}

}  // namespace vantle::ClosedChain
