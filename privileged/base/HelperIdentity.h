#pragma once

// The helper's fixed names.

#include <cstdint>
#include <string_view>

namespace vantle::HelperIdentity {

// The main application, the one client the helper serves.
inline constexpr std::string_view applicationIdentifier = "com.quarnel.Vantle";
inline constexpr std::string_view machServiceName = "com.quarnel.Vantle.Helper";
// The helper's own launchd job, which daemon commands refuse.
inline constexpr std::string_view label = "com.quarnel.Vantle.Helper";
// The only version number requests may carry; also the version query's answer.
inline constexpr std::int64_t protocolVersion = 27;
// Where the service is reached on this platform: the socket named after the service.
inline constexpr std::string_view socketPath = "/var/run/com.quarnel.Vantle.Helper";
// The group the client is installed set-group-ID to, and that no account belongs to:
// only that image connects with it.
inline constexpr std::string_view clientGroup = "vantle";

}  // namespace vantle::HelperIdentity
