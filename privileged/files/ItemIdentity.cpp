#include "privileged/files/ItemIdentity.h"

namespace vantle {

ItemIdentity ItemIdentity::fromStatus(const platform::Posix::Status& status) {
  // Unsigned arithmetic wraps where the signed form would overflow.
  const auto birth = static_cast<std::uint64_t>(status.birthSeconds) * 1'000'000'000ULL + status.birthNanoseconds;
  return {status.device, status.inode, static_cast<std::int64_t>(birth)};
}

std::optional<ItemIdentity> ItemIdentity::ofPath(const std::string& path) {
  auto status = platform::Posix::statPath(path, platform::Posix::Follow::no);
  if (!status) return std::nullopt;
  return fromStatus(*status);
}

}  // namespace vantle
