#pragma once

// The request log: the one log the helper writes, subsystem "com.quarnel.Vantle.Helper",
// category "Requests". Two line forms only; the path of an item left in place is private.
// Every text is written with its control characters escaped (a newline as \n, a NUL as
// \x00, a C1 control as \u0085, a backslash doubled), so that no text a client sent
// can end a line or forge another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/Logger.h"

namespace vantle {

// The process's request log; writes to the system log until a test swaps the sink.
[[nodiscard]] platform::Logger& requestLog();

// "<title> for account <user id>", or "... for account unknown" without a user.
[[nodiscard]] std::string requestSubject(std::string_view title, std::optional<std::uint32_t> user);

// "<subject>: <text>"
void logOutcome(std::string_view subject, std::string_view text);

// "<subject> left <path>: <message>", the path private.
void logLeftItem(std::string_view subject, std::string_view path, std::string_view message);

}  // namespace vantle
