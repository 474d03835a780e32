#pragma once

// Who an account is, from the user database: its home folder, and whether it belongs to
// the administrators' group. Every failure is an absent home or a false answer, never an
// error; nothing here logs. Reentrant: each call has buffers of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/FileCredentials.h"
#include "platform/posix/UserDatabase.h"

namespace vantle::UserAuthorization {

// The group whose members are administrators, given by name.
inline constexpr const char* administratorsGroup = "admin";

// The account's home folder (invalid UTF-8 replaced): looked up with a buffer of 1024
// bytes, then 4096, 16384 and 65536 while the entry does not fit; none for any other
// error, no entry, or an entry without a home.
[[nodiscard]] std::optional<std::string> homeDirectory(const platform::UserDatabase& users, std::uint32_t user);

// The credentials the kernel would check the account's own file access with: its user
// id, its primary group and every group it belongs to. Where its entry or its groups
// cannot be looked up, the user id with the overflow group and no other: never more than
// the account has.
[[nodiscard]] platform::FileCredentials fileCredentials(const platform::UserDatabase& users, std::uint32_t user);

// True when the account is a member of "admin", its primary group included; false when
// the account, the group or the membership cannot be looked up.
[[nodiscard]] bool isAdministrator(const platform::UserDatabase& users, std::uint32_t user);

}  // namespace vantle::UserAuthorization
