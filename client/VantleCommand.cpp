#include "client/VantleCommand.h"

#include <nlohmann/json.hpp>

#include "privileged/service/HelperIdentity.h"
#include "privileged/service/VantleHelperProtocol.h"

namespace vantle::VantleCommand {
namespace {

using platform::PropertyList;
using Json = nlohmann::ordered_json;
namespace Protocol = VantleHelperProtocol;

constexpr std::string_view usageText =
    "usage: vantle [--socket PATH] [--json] COMMAND\n"
    "  version                          the helper's protocol version\n"
    "  trash PATH...                    move items to your Trash\n"
    "  put-back TRASH-PATH DESTINATION  put an item the helper moved back where it was\n"
    "  make-trash                       make your Trash where the helper may\n"
    "  ledger-to-trash                  move the helper's record of moved items to your Trash\n"
    "  daemon COMMAND LABEL             bootstrap, bootout, kickstart, restart, enable or disable a job\n";

std::string textOf(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

Json mapOf(const PropertyList& dictionary) {
  Json object = Json::object();
  for (const auto& [key, value] : *dictionary.dictionary()) object[key] = *value.string();
  return object;
}

}  // namespace

std::expected<Invocation, std::string> parse(std::span<const std::string_view> words) {
  Invocation invocation{std::string(HelperIdentity::socketPath), false, {}, {}};
  std::size_t next = 0;
  for (; next < words.size(); ++next) {
    if (words[next] == "--json") {
      invocation.json = true;
    } else if (words[next] == "--socket" && next + 1 < words.size()) {
      invocation.socket = words[++next];
    } else {
      break;
    }
  }
  if (next == words.size()) return std::unexpected(std::string(usageText));
  const std::string_view command = words[next];
  const auto rest = words.subspan(next + 1);
  const PropertyList version = HelperIdentity::protocolVersion;
  const PropertyList noApproval = PropertyList::Data{};
  const auto wants = [&](std::size_t count) { return rest.size() == count; };
  const auto text = [&](std::size_t i) { return PropertyList(std::string(rest[i])); };

  if (command == "version" && wants(0)) {
    invocation.selector = Protocol::protocolVersion;
  } else if (command == "trash" && !rest.empty()) {
    invocation.selector = Protocol::moveItemsToTrash;
    PropertyList::Array paths;
    for (const std::string_view path : rest) paths.emplace_back(std::string(path));
    invocation.arguments = {version, noApproval, std::move(paths)};
  } else if (command == "put-back" && wants(2)) {
    invocation.selector = Protocol::restoreItem;
    invocation.arguments = {version, noApproval, text(0), text(1)};
  } else if (command == "make-trash" && wants(0)) {
    invocation.selector = Protocol::makeTrash;
    invocation.arguments = {version, noApproval};
  } else if (command == "ledger-to-trash" && wants(0)) {
    invocation.selector = Protocol::moveLedgerToTrash;
    invocation.arguments = {version};
  } else if (command == "daemon" && wants(2)) {
    invocation.selector = Protocol::runDaemonCommand;
    invocation.arguments = {version, noApproval, text(0), text(1)};
  } else {
    return std::unexpected(std::string(usageText));
  }
  return invocation;
}

Output unreachable(const Invocation& invocation, std::string_view why) {
  if (invocation.json) return {textOf(Json{{"error", why}}), failed};
  return {"vantle: " + std::string(why) + "\n", failed};
}

Output render(const Invocation& invocation, const platform::ipc::Client::Result<PropertyList::Array>& answer) {
  if (!answer) {
    const auto& failure = answer.error();
    const std::string why = failure.kind == platform::ipc::Client::Failure::Kind::layer
                                ? "the helper did not take the request: " + failure.text
                                : "no answer from the helper: " + failure.text;
    return unreachable(invocation, why);
  }
  const PropertyList::Array& values = *answer;
  if (invocation.selector == Protocol::protocolVersion) {
    const std::int64_t version = *values[0].int64();
    if (invocation.json) return {textOf(Json{{"version", version}}), succeeded};
    return {std::to_string(version) + "\n", succeeded};
  }
  if (invocation.selector == Protocol::moveItemsToTrash) {
    const auto* refusedItems = values[1].dictionary();
    const int status = refusedItems->empty() ? succeeded : refused;
    if (invocation.json) return {textOf(Json{{"moved", mapOf(values[0])}, {"refused", mapOf(values[1])}}), status};
    std::string text;
    if (!values[0].dictionary()->empty()) {
      text += "Moved to the Trash:\n";
      for (const auto& [path, where] : *values[0].dictionary()) {
        text += "  " + path + "\n    now " + *where.string() + "\n";
      }
    }
    if (!refusedItems->empty()) {
      text += "Left where they were:\n";
      for (const auto& [path, why] : *refusedItems) text += "  " + path + "\n    " + *why.string() + "\n";
    }
    return {text, status};
  }
  // The requests that answer with nothing on success or with why not.
  const std::optional<std::string> message =
      values.empty() ? std::nullopt : std::optional<std::string>(*values[0].string());
  const int status = message ? refused : succeeded;
  if (invocation.json) return {textOf(Json{{"message", message ? Json(*message) : Json(nullptr)}}), status};
  if (!message) return {"Done.\n", succeeded};
  return {*message + (message->ends_with('\n') ? "" : "\n"), refused};
}

}  // namespace vantle::VantleCommand
