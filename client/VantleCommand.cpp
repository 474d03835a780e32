/*
 * Turns the words of a command line into an Invocation, and the helper's answer, or the lack of
 * one, into text or JSON with an exit status. Nothing here talks to the helper or opens a file:
 * the functions work on the values they are given. An invocation goes from parse, through resolve
 * if it carries a lookup, to the caller that sends it; the answer then goes to render to be shown
 * and to recorded to update the entries. A put-back's arguments hold the Trash path third and the
 * original path fourth, an order that parse, resolve, recorded and render share.
 */
#include "client/VantleCommand.h"

#include <nlohmann/json.hpp>

#include "privileged/base/HelperIdentity.h"
#include "privileged/service/VantleHelperProtocol.h"

namespace vantle::VantleCommand {
namespace {

using platform::PropertyList;
using Json = nlohmann::ordered_json;
namespace Protocol = VantleHelperProtocol;

// Both --help and a failed parse give this text. The default socket and the exit statuses are
// spelled out here, while the code takes them from HelperIdentity::socketPath and the header's
// constants, so a change there has to be repeated here.
constexpr std::string_view usageWords =
    "usage: vantle [--socket PATH] [--json] [-0] COMMAND\n"
    "  version                          the helper's protocol version\n"
    "  trash PATH...                    move items to your Trash\n"
    "  put-back TRASH-PATH DESTINATION  put an item the helper moved back where it was\n"
    "  put-back PATH                    put back an item this client moved, named by either of its paths\n"
    "  put-back --last                  put back the item this client moved last\n"
    "  list                             what this client moved to your Trash: path, Trash path, time\n"
    "  make-trash                       make your Trash where the helper may\n"
    "  ledger-to-trash                  move the helper's record of moved items to your Trash\n"
    "  daemon COMMAND LABEL             bootstrap, bootout, kickstart, restart, enable or disable a job\n"
    "options:\n"
    "  --socket PATH  the helper's socket (default /var/run/com.quarnel.Vantle.Helper)\n"
    "  --json         answers as JSON\n"
    "  -0             with list: each field ends with a NUL byte, not a tab or a newline\n"
    "  --help         this text\n"
    "exit status:\n"
    "  0  done\n"
    "  1  the helper refused the request or some of its items\n"
    "  2  a command line vantle does not understand\n"
    "  3  no answer: the helper could not be reached or did not take the request\n"
    "  4  the client's record of moved items could not be read or written, or lacks the item\n"
    "The record is $XDG_STATE_HOME/vantle/moved.json (default ~/.local/state/vantle/moved.json).\n";

// File names need not be valid UTF-8, and dump throws on such bytes by default; the replace
// handler writes U+FFFD in their place, so the output stays valid JSON.
std::string textOf(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The argument must be a dictionary whose values are strings, since both pointers are followed
// without a check.
Json mapOf(const PropertyList& dictionary) {
  Json object = Json::object();
  for (const auto& [key, value] : *dictionary.dictionary()) object[key] = *value.string();
  return object;
}

// Each inner pair begins with a string, so the braces build an object and not an array;
// ordered_json keeps the fields in this order.
Json listEntry(const MoveRecord::Entry& entry) {
  return {{"path", entry.path}, {"trash", entry.trash}, {"time", MoveRecord::timeText(entry.time)}};
}

}  // namespace

std::string_view usageText() { return usageWords; }

std::expected<Invocation, std::string> parse(std::span<const std::string_view> words) {
  Invocation invocation{std::string(HelperIdentity::socketPath), false, {}, {}};
  std::size_t next = 0;
  // Options count only before the command, as the first word that is not one ends the loop. A
  // --socket without a value also ends it, is then taken as the command and matches none, which
  // gives the usage text.
  for (; next < words.size(); ++next) {
    if (words[next] == "--json") {
      invocation.json = true;
    } else if (words[next] == "-0") {
      invocation.nul = true;
    } else if (words[next] == "--help") {
      // Returns at once, so the words after --help are not checked.
      invocation.action = Action::help;
      return invocation;
    } else if (words[next] == "--socket" && next + 1 < words.size()) {
      invocation.socket = words[++next];
    } else {
      break;
    }
  }
  if (next == words.size()) return std::unexpected(std::string(usageWords));
  const std::string_view command = words[next];
  const auto rest = words.subspan(next + 1);
  const PropertyList version = HelperIdentity::protocolVersion;
  const PropertyList noApproval = PropertyList::Data{};
  const auto wants = [&](std::size_t count) { return rest.size() == count; };
  // Copies the word, so the argument does not depend on the command line's storage.
  const auto text = [&](std::size_t i) { return PropertyList(std::string(rest[i])); };

  if (command == "version" && wants(0)) {
    invocation.selector = Protocol::protocolVersion;
  } else if (command == "trash" && !rest.empty()) {
    invocation.selector = Protocol::moveItemsToTrash;
    // All the paths travel as one array argument: trash a b sends three arguments, not four.
    PropertyList::Array paths;
    for (const std::string_view path : rest) paths.emplace_back(std::string(path));
    invocation.arguments = {version, noApproval, std::move(paths)};
  } else if (command == "put-back" && wants(2)) {
    invocation.selector = Protocol::restoreItem;
    invocation.arguments = {version, noApproval, text(0), text(1)};
  } else if (command == "put-back" && wants(1) && !rest[0].empty() &&
             (rest[0] == "--last" || !rest[0].starts_with('-'))) {
    invocation.selector = Protocol::restoreItem;
    // The arguments stay empty here; until resolve has filled them, the invocation is not ready to
    // be sent.
    invocation.lookup = rest[0] == "--last" ? Lookup{true, {}} : Lookup{false, std::string(rest[0])};
  } else if (command == "list" && wants(0)) {
    invocation.action = Action::list;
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
    return std::unexpected(std::string(usageWords));
  }
  // -0 shapes list's output alone, and JSON has no fields to end.
  if (invocation.nul && (invocation.action != Action::list || invocation.json)) {
    return std::unexpected(std::string(usageWords));
  }
  return invocation;
}

std::expected<Invocation, Output> resolve(const Invocation& invocation, const std::vector<MoveRecord::Entry>& entries) {
  if (!invocation.lookup) return invocation;
  const Lookup& lookup = *invocation.lookup;
  std::optional<MoveRecord::Entry> entry = MoveRecord::find(entries, lookup.path);
  // With --last the result of find is replaced by the final entry, which is the newest because
  // entries are kept oldest first.
  if (lookup.last) entry = entries.empty() ? std::nullopt : std::optional(entries.back());
  if (!entry) {
    return std::unexpected(unrecordedOutput(
        invocation, lookup.last
                        ? "this client has moved nothing to the Trash that is still there"
                        : lookup.path + " is not among the items this client moved to the Trash (see vantle list)"));
  }
  Invocation request = invocation;
  // The record supplies both paths whichever one was given: an entry with path /home/u/a and trash
  // /home/u/T/a gives version, empty approval, /home/u/T/a, /home/u/a. The lookup stays set in the
  // copy, which is how render knows to name the item.
  request.arguments = {HelperIdentity::protocolVersion, PropertyList::Data{}, entry->trash, entry->path};
  return request;
}

std::vector<MoveRecord::Entry> recorded(const Invocation& invocation, const PropertyList::Array& answer,
                                        std::vector<MoveRecord::Entry> entries, std::int64_t now) {
  // Only the first dictionary, of moved items, reaches the record; refused items are left out.
  if (invocation.selector == Protocol::moveItemsToTrash && !answer.empty() && answer[0].dictionary() != nullptr) {
    return MoveRecord::added(std::move(entries), *answer[0].dictionary(), now);
  }
  // A put back that was done: whichever form named it, the item left the Trash.
  if (invocation.selector == Protocol::restoreItem && answer.empty() && invocation.arguments.size() == 4 &&
      invocation.arguments[2].string() != nullptr) {
    return MoveRecord::without(std::move(entries), *invocation.arguments[2].string());
  }
  return entries;
}

Output renderList(const Invocation& invocation, const std::vector<MoveRecord::Entry>& entries) {
  if (invocation.json) {
    Json items = Json::array();
    for (const auto& entry : entries) items.push_back(listEntry(entry));
    return {textOf(items), succeeded};
  }
  std::string text;
  // Nothing is escaped, so a path that holds a tab or a newline can be split reliably only with
  // -0, where each entry is exactly three NUL-ended fields, or from the JSON.
  const char field = invocation.nul ? '\0' : '\t';
  const char end = invocation.nul ? '\0' : '\n';
  for (const auto& entry : entries) {
    text += entry.path + field + entry.trash + field + MoveRecord::timeText(entry.time) + end;
  }
  return {text, succeeded};
}

Output unrecordedOutput(const Invocation& invocation, std::string_view why) {
  if (invocation.json) return {textOf(Json{{"error", why}}), unrecorded};
  return {"vantle: " + std::string(why) + "\n", unrecorded};
}

// Also used by render, so a helper that cannot be reached and a call that failed end with the same
// status.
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
  // From here on the values are read by position and type without checks, so the answer must have
  // the shape that belongs to the selector.
  const PropertyList::Array& values = *answer;
  if (invocation.selector == Protocol::protocolVersion) {
    const std::int64_t version = *values[0].int64();
    if (invocation.json) return {textOf(Json{{"version", version}}), succeeded};
    return {std::to_string(version) + "\n", succeeded};
  }
  if (invocation.selector == Protocol::moveItemsToTrash) {
    const auto* refusedItems = values[1].dictionary();
    // One refused item is enough for the refused status: with three paths, two moved and one
    // refused, both sections are printed and the exit status is 1.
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
  if (invocation.lookup && invocation.arguments.size() == 4) {
    // The item was named by half its paths: say which one it was.
    const std::string& trash = *invocation.arguments[2].string();
    const std::string& path = *invocation.arguments[3].string();
    if (invocation.json) {
      // The message key is present on success too, as null, so a script can test one field in
      // either case.
      return {textOf(Json{{"message", message ? Json(*message) : Json(nullptr)}, {"path", path}, {"trash", trash}}),
              status};
    }
    if (!message) return {"Put back where it was:\n  " + path + "\n    was " + trash + "\n", succeeded};
    return {path + "\n  " + *message + (message->ends_with('\n') ? "" : "\n"), refused};
  }
  if (invocation.json) return {textOf(Json{{"message", message ? Json(*message) : Json(nullptr)}}), status};
  if (!message) return {"Done.\n", succeeded};
  // A message may already end in a newline; one is added only when it does not, so the output ends
  // in a single line break of ours at most.
  return {*message + (message->ends_with('\n') ? "" : "\n"), refused};
}

}  // namespace vantle::VantleCommand
