#include "privileged/daemons/DaemonCommand.h"

namespace vantle {
namespace {

constexpr std::array<std::pair<DaemonCommand, std::string_view>, 6> kWords{{
    {DaemonCommand::bootstrap, "bootstrap"},
    {DaemonCommand::bootout, "bootout"},
    {DaemonCommand::kickstart, "kickstart"},
    {DaemonCommand::restart, "restart"},
    {DaemonCommand::enable, "enable"},
    {DaemonCommand::disable, "disable"},
}};

constexpr bool inDeclarationOrder() {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (static_cast<std::size_t>(kWords[i].first) != i) return false;
  }
  return true;
}
static_assert(inDeclarationOrder());

}  // namespace

std::string_view word(DaemonCommand command) { return kWords[static_cast<std::size_t>(command)].second; }

std::optional<DaemonCommand> fromWord(std::string_view text) {
  for (const auto& [command, commandWord] : kWords) {
    if (commandWord == text) return command;
  }
  return std::nullopt;
}

const std::array<DaemonCommand, 6>& allDaemonCommands() {
  static constexpr std::array<DaemonCommand, 6> commands = [] {
    std::array<DaemonCommand, 6> out{};
    for (std::size_t i = 0; i < kWords.size(); ++i) out[i] = kWords[i].first;
    return out;
  }();
  return commands;
}

std::vector<std::string> trustedDeclarations(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                             std::string_view label) {
  return LaunchJobDeclarations::declarations(fileSystem, label, LaunchJobDeclarations::applicationDaemonsFolder, {0});
}

std::expected<std::vector<std::string>, HelperRefusal> launchctlArguments(
    std::string_view commandWord, std::string_view label, const LaunchJobDeclarations::LabelSet& systemDaemonLabels,
    const DeclarationLookup& declaringPropertyLists) {
  const std::optional<DaemonCommand> command = fromWord(commandWord);
  if (!command || !LaunchJobDeclarations::mayControl(label, systemDaemonLabels)) {
    return std::unexpected(HelperRefusal::invalidRequest);
  }
  const std::string target = "system/" + std::string(label);
  switch (*command) {
    case DaemonCommand::bootstrap: {
      std::vector<std::string> declaring = declaringPropertyLists(label);
      if (declaring.empty()) return std::unexpected(HelperRefusal::missingConfiguration);
      if (declaring.size() > 1) return std::unexpected(HelperRefusal::declaredTwice);
      return std::vector<std::string>{"bootstrap", "system", std::move(declaring.front())};
    }
    case DaemonCommand::bootout:
      return std::vector<std::string>{"bootout", target};
    case DaemonCommand::kickstart:
      return std::vector<std::string>{"kickstart", target};
    case DaemonCommand::restart:
      return std::vector<std::string>{"kickstart", "-k", target};
    case DaemonCommand::enable:
      return std::vector<std::string>{"enable", target};
    case DaemonCommand::disable:
      return std::vector<std::string>{"disable", target};
  }
  return std::unexpected(HelperRefusal::invalidRequest);
}

}  // namespace vantle
