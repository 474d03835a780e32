#include "privileged/service/HelperOperations.h"

#include "privileged/base/RequestLog.h"

namespace vantle::HelperOperations {

std::expected<std::vector<std::string>, HelperRefusal> planDaemonCommand(
    std::optional<std::uint32_t> user, std::int64_t version, std::span<const std::uint8_t> approval,
    std::string_view commandWord, std::string_view label, const CallerCheck& checkCaller,
    const DaemonCommands::DeclarationLookup& declaringPropertyLists,
    const LaunchJobDeclarations::LabelSet& systemDaemonLabels) {
  const auto planned = [&]() -> std::expected<std::vector<std::string>, HelperRefusal> {
    if (version != protocolVersion) return std::unexpected(HelperRefusal::outOfDate);
    if (auto caller = checkCaller(approval); !caller) return std::unexpected(caller.error());
    return DaemonCommands::arguments(commandWord, label, systemDaemonLabels, declaringPropertyLists);
  }();
  if (!planned) {
    std::string title = "launchctl ";
    title += commandWord;
    title += ' ';
    title += label;
    logOutcome(requestSubject(title, user), refusedLogText(planned.error()));
  }
  return planned;
}

std::optional<std::string> runDaemonCommand(const std::vector<std::string>& arguments,
                                            std::optional<std::uint32_t> user, std::stop_token stop,
                                            const DaemonCommands::Launchctl& launchctl) {
  DaemonCommands::Outcome outcome = DaemonCommands::run(arguments, std::move(stop), launchctl);
  std::string title = "launchctl";
  for (const std::string& argument : arguments) {
    title += ' ';
    title += argument;
  }
  logOutcome(requestSubject(title, user), outcome.logText);
  return std::move(outcome.reply);
}

}  // namespace vantle::HelperOperations
