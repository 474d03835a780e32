#pragma once

// The request-wide limits and the caller check every request but the version query
// makes. The check changes nothing and logs nothing: the operation that called it logs
// the refusal. Reentrant.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "platform/posix/UserDatabase.h"
#include "privileged/base/HelperRefusal.h"
#include "privileged/service/AdministratorAuthorization.h"

namespace vantle::HelperRequest {

inline constexpr std::size_t maximumItems = 100;
inline constexpr std::size_t maximumPathLength = 1023;  // bytes of UTF-8
inline constexpr std::chrono::seconds timeBudget{90};

// The checked caller: the connection's effective user id and the account's home folder.
struct Caller {
  std::uint32_t user = 0;
  std::string homeDirectory;
  friend bool operator==(const Caller&, const Caller&) = default;
};

// The caller of the request, given the user id the current connection reported (none
// without a connection): notAllowed without a user or a home folder; then accepted for a
// member of "admin" whatever the approval, or for anyone whose approval grants the
// administrator right; else notAuthorized. The approval is looked at only for accounts
// outside "admin".
[[nodiscard]] std::expected<Caller, HelperRefusal> checkCaller(std::optional<std::uint32_t> user,
                                                               std::span<const std::uint8_t> approval,
                                                               const platform::UserDatabase& users,
                                                               const AdministratorAuthorization& authorization);

}  // namespace vantle::HelperRequest
