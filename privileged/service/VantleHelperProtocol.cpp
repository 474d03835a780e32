/*
 * Describes the helper's requests in one table, so that both ends of a connection check messages
 * against the same kinds.
 */
#include "privileged/service/VantleHelperProtocol.h"

#include <cstdlib>

namespace vantle::VantleHelperProtocol {

using platform::ipc::Interface;
using platform::ipc::MethodSignature;
using Kind = platform::ipc::ValueKind;

const Interface& interface() {
  // Each row gives the selector, the argument kinds in order, then the reply kinds. The version
  // query alone takes no arguments, so it can be asked before a version is agreed.
  static const Interface described({
      {std::string(protocolVersion), {}, {Kind::integer}},
      {std::string(moveItemsToTrash), {Kind::integer, Kind::data, Kind::stringArray},
       {Kind::stringDictionary, Kind::stringDictionary}},
      {std::string(restoreItem), {Kind::integer, Kind::data, Kind::string, Kind::string}, {Kind::optionalString}},
      {std::string(moveLedgerToTrash), {Kind::integer}, {Kind::optionalString}},
      {std::string(makeTrash), {Kind::integer, Kind::data}, {Kind::optionalString}},
      {std::string(runDaemonCommand), {Kind::integer, Kind::data, Kind::string, Kind::string}, {Kind::optionalString}},
  });
  return described;
}

const MethodSignature& method(std::string_view selector) {
  const MethodSignature* found = interface().find(selector);
  // Ends the process instead of reporting an error, so pass the header's constants, not text
  // received from a peer.
  if (found == nullptr) std::abort();  // a selector of this file, misspelt
  // The reference stays valid because the table is a static that is not changed after it is built.
  return *found;
}

}  // namespace vantle::VantleHelperProtocol
