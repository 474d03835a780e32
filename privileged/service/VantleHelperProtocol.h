#pragma once

// The helper's protocol as the connection layer sees it: the six selectors, the kinds of
// their arguments (integers, the approval as data, strings, an array of strings) and of
// their replies (an integer, two maps of strings, or an optional string). Shared by the
// helper, which exports it, and its clients, which check replies against it.

#include <string_view>

#include "platform/ipc/Interface.h"

namespace vantle::VantleHelperProtocol {

inline constexpr std::string_view protocolVersion = "protocolVersionWithReply:";
inline constexpr std::string_view moveItemsToTrash = "moveItemsToTrashWithVersion:approval:atPaths:withReply:";
inline constexpr std::string_view restoreItem = "restoreItemWithVersion:approval:fromTrashPath:toPath:withReply:";
inline constexpr std::string_view moveLedgerToTrash = "moveLedgerToTrashWithVersion:withReply:";
inline constexpr std::string_view makeTrash = "makeTrashWithVersion:approval:withReply:";
inline constexpr std::string_view runDaemonCommand = "runDaemonCommandWithVersion:approval:command:label:withReply:";

// Built once; shared by every connection.
[[nodiscard]] const platform::ipc::Interface& interface();
// One request's description; the selector must be one of the six.
[[nodiscard]] const platform::ipc::MethodSignature& method(std::string_view selector);

}  // namespace vantle::VantleHelperProtocol
