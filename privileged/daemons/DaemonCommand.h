#pragma once

// The six launchd commands a client may ask for, and the two halves of a daemon-command
// request: planning (checks and the fixed launchctl argument list, on the delivery
// thread) and running launchctl (in the request's background task). The job label is
// the only client text that can reach launchctl, and only after the label checks.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "privileged/policy/LaunchJobDeclarations.h"
#include "privileged/service/HelperRefusal.h"

namespace vantle {

enum class DaemonCommand { bootstrap, bootout, kickstart, restart, enable, disable };

// The word a client sends for the command.
[[nodiscard]] std::string_view word(DaemonCommand command);
// The command whose word is exactly this text (case-sensitive); none for any other text.
[[nodiscard]] std::optional<DaemonCommand> fromWord(std::string_view text);
// The six commands in declaration order.
[[nodiscard]] const std::array<DaemonCommand, 6>& allDaemonCommands();

}  // namespace vantle

namespace vantle::HelperOperations {

// The request's caller check with its approval: success, or the refusal to reply with.
using CallerCheck = std::function<std::expected<void, HelperRefusal>(std::span<const std::uint8_t> approval)>;
// The paths of the trusted property lists that declare a label (at most two are needed).
using DeclarationLookup = std::function<std::vector<std::string>(std::string_view label)>;

// The lookup the helper uses: /Library/LaunchDaemons, root as the only trusted owner.
[[nodiscard]] std::vector<std::string> trustedDeclarations(std::string_view label);

// Checks a daemon-command request and gives the launchctl arguments, or the refusal
// (already logged under "launchctl <word> <label>") to reply with at once. The system's
// own daemon labels default to SystemDaemons::labels(); tests pass their own.
[[nodiscard]] std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
    std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
    std::string_view commandWord, std::string_view label, const CallerCheck& checkCaller,
    const DeclarationLookup& declaringPropertyLists,
    const LaunchJobDeclarations::LabelSet& systemDaemonLabels = SystemDaemons::labels());

// The tool and its time limit; tests pass a stand-in and a short limit.
struct Launchctl {
  std::string executable = "/bin/launchctl";
  std::chrono::milliseconds timeLimit{30000};
};

// Runs launchctl with a planned argument list and blocks until it is over; the stop
// token is the background task's. Logs one line and gives the reply: none on exit
// status 0, else launchctl's output followed by its error output (possibly empty), or
// the run's failure message.
[[nodiscard]] std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                                          std::optional<std::uint32_t> user,
                                                          std::stop_token stop = {},
                                                          const Launchctl& launchctl = {});

}  // namespace vantle::HelperOperations
