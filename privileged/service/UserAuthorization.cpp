/*
 * Answers questions about an account from the user database: its home folder, its file credentials
 * and whether it is an administrator. All three go through one lookup that retries with larger
 * buffers.
 */
#include "privileged/service/UserAuthorization.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/text/Text.h"

namespace vantle::UserAuthorization {
namespace {

std::optional<platform::UserDatabase::User> userEntry(const platform::UserDatabase& users, std::uint32_t user) {
  static constexpr std::array<std::size_t, 4> bufferSizes{1024, 4096, 16384, 65536};
  for (const std::size_t size : bufferSizes) {
    auto entry = users.userById(user, size);
    if (entry) return *entry;
    // ERANGE means the buffer was too small, so the next size is tried; another error would not
    // improve with more room. An entry too big for 65536 bytes counts as absent.
    if (entry.error().code() != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> homeDirectory(const platform::UserDatabase& users, std::uint32_t user) {
  const auto entry = userEntry(users, user);
  if (!entry || !entry->home) return std::nullopt;
  return platform::Text::decodeUtf8(*entry->home);
}

platform::FileCredentials fileCredentials(const platform::UserDatabase& users, std::uint32_t user) {
  constexpr std::uint32_t overflowGroup = 65534;
  const auto entry = userEntry(users, user);
  if (!entry) return {user, overflowGroup, {}};
  auto groups = users.groupsOf(entry->name, entry->group);
  // If only the group list fails, the primary group stays and the list is empty.
  return {user, entry->group, groups ? std::move(*groups) : std::vector<std::uint32_t>{}};
}

bool isAdministrator(const platform::UserDatabase& users, std::uint32_t user) {
  const auto entry = userEntry(users, user);
  const auto administrators = users.groupByName(administratorsGroup);
  if (!entry || !administrators) return false;
  const auto groups = users.groupsOf(entry->name, entry->group);
  // Membership is compared by number: if "admin" is group 80, an account with groups 20 and 80
  // matches.
  return groups && std::find(groups->begin(), groups->end(), *administrators) != groups->end();
}

}  // namespace vantle::UserAuthorization
