#pragma once

// The helper's fixed names.

#include <cstdint>
#include <string_view>

namespace vantle::HelperIdentity {

// The main application, the one client the helper serves.
inline constexpr std::string_view applicationIdentifier = "com.quarnel.Vantle";
// The helper's one name: its service's, its own launchd job's label (which daemon commands
// refuse) and its log's subsystem.
inline constexpr std::string_view name = "com.quarnel.Vantle.Helper";
// The only version number requests may carry; also the version query's answer.
inline constexpr std::int64_t protocolVersion = 27;
// Where the service is reached on this platform: the socket named after the service.
inline constexpr std::string_view socketPath = "/var/run/com.quarnel.Vantle.Helper";
static_assert(socketPath.ends_with(name));
// The group the client is installed set-group-ID to, and that no account belongs to:
// only that image connects with it.
inline constexpr std::string_view clientGroup = "vantle";

}  // namespace vantle::HelperIdentity
