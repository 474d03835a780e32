#pragma once

// The operations behind the helper's requests. Each checks its request in the fixed
// order, calls the subsystems, which give back outcomes and never log, and writes the
// request log once for what happened. Thread-safe; each runs on its request's thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "privileged/base/HelperRefusal.h"
#include "privileged/daemons/DaemonCommand.h"
#include "privileged/daemons/LaunchJobDeclarations.h"

namespace vantle::HelperOperations {

// The version of the request protocol this helper speaks.
inline constexpr std::int64_t protocolVersion = 27;

// The request's caller check with its approval: success, or the refusal to reply with.
using CallerCheck = std::function<std::expected<void, HelperRefusal>(std::span<const std::uint8_t> approval)>;

// Checks a daemon-command request (version, caller, command word, label, declaring
// property list) and gives the launchctl arguments, or the refusal to reply with at
// once, logged under "launchctl <word> <label>". Runs on the delivery thread.
[[nodiscard]] std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
    std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
    std::string_view commandWord, std::string_view label, const CallerCheck& checkCaller,
    const DaemonCommands::DeclarationLookup& declaringPropertyLists,
    const LaunchJobDeclarations::LabelSet& systemDaemonLabels);

// Runs launchctl with a planned argument list, blocking until it is over; the stop token
// is the background task's. Logs one line under "launchctl <arguments>" and gives the
// reply.
[[nodiscard]] std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                                          std::optional<std::uint32_t> user,
                                                          std::stop_token stop = {},
                                                          const DaemonCommands::Launchctl& launchctl = {});

}  // namespace vantle::HelperOperations
