#pragma once

// The six launchd commands a client may ask for and the fixed launchctl argument list of
// each (Launchctl.h runs them). Outcomes only: the operations of the service check the
// request first and log what these give back. The job label is the only client text that
// can reach launchctl, and only after the label checks.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/base/HelperRefusal.h"
#include "privileged/daemons/LaunchJobDeclarations.h"

namespace vantle {

enum class DaemonCommand { bootstrap, bootout, kickstart, restart, enable, disable };

// The word a client sends for the command.
[[nodiscard]] std::string_view word(DaemonCommand command);
// The command whose word is exactly this text (case-sensitive); none for any other text.
[[nodiscard]] std::optional<DaemonCommand> fromWord(std::string_view text);
// The six commands in declaration order.
[[nodiscard]] const std::array<DaemonCommand, 6>& allDaemonCommands();

// The paths of the trusted property lists that declare a label (at most two are needed).
using DeclarationLookup = std::function<std::vector<std::string>(std::string_view label)>;

// The lookup the helper uses: /Library/LaunchDaemons, root as the only trusted owner.
[[nodiscard]] std::vector<std::string> trustedDeclarations(const std::shared_ptr<platform::FileSystem>& fileSystem,
                                                           std::string_view label);

// The launchctl arguments for a command word and a label, or why there are none:
// invalidRequest for a word that is no command or a label that may not be controlled
// (checked before any file is read), missingConfiguration or declaredTwice when
// bootstrap does not find exactly one declaring property list.
[[nodiscard]] std::expected<std::vector<std::string>, HelperRefusal> launchctlArguments(
    std::string_view commandWord, std::string_view label, const LaunchJobDeclarations::LabelSet& systemDaemonLabels,
    const DeclarationLookup& declaringPropertyLists);

}  // namespace vantle
