#pragma once

// The command-line client of the helper: what the words of a command line ask for, and
// how the helper's answer is shown, for people or, with --json, for scripts.
//
//   vantle [--socket PATH] [--json] version
//   vantle [--socket PATH] [--json] trash PATH...
//   vantle [--socket PATH] [--json] put-back TRASH-PATH DESTINATION
//   vantle [--socket PATH] [--json] put-back PATH | --last
//   vantle [--json | -0] list
//   vantle [--socket PATH] [--json] make-trash
//   vantle [--socket PATH] [--json] ledger-to-trash
//   vantle [--socket PATH] [--json] daemon COMMAND LABEL
//   vantle --help
//
// Requests carry this client's protocol version and no approval: only an account in
// the administrators' group passes the helper's caller check with it. list and the
// one-path put-back read the client's own record of what it moved (MoveRecord).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/MoveRecord.h"
#include "platform/ipc/Client.h"
#include "platform/plist/PropertyList.h"

namespace vantle::VantleCommand {

// Exit statuses.
inline constexpr int succeeded = 0;
inline constexpr int refused = 1;  // the helper refused the request or some of its items
inline constexpr int usage = 2;
inline constexpr int failed = 3;      // no answer: the helper could not be reached, or its layer refused the message
inline constexpr int unrecorded = 4;  // the client's record could not be read or written, or lacks the item

// What a command line asks for: a request to the helper, or what the client answers alone.
enum class Action { request, list, help };

// put-back with one path or --last: the item is looked up in the client's record.
struct Lookup {
  bool last = false;
  std::string path;  // either of the item's paths, as given; empty with last
  friend bool operator==(const Lookup&, const Lookup&) = default;
};

struct Invocation {
  std::string socket;
  bool json = false;
  std::string selector;
  platform::PropertyList::Array arguments;
  Action action = Action::request;
  bool nul = false;                             // -0: list's fields each end with a NUL byte
  std::optional<Lookup> lookup = std::nullopt;  // the put-back's arguments come from resolve
};

// How to use the command, with its exit statuses.
[[nodiscard]] std::string_view usageText();

// The request a command line asks for, or the text of how to use the command.
[[nodiscard]] std::expected<Invocation, std::string> parse(std::span<const std::string_view> words);

struct Output {
  std::string text;  // for standard output (standard error for a failure as text), ending in a newline
  int status = succeeded;
  std::string warning = {};  // for standard error: what went wrong beside a done request
  friend bool operator==(const Output&, const Output&) = default;
};

// The put-back request for a lookup, its paths taken from the record's entries, or what
// to show when the record has no such item. An absolute path is compared as it is.
[[nodiscard]] std::expected<Invocation, Output> resolve(const Invocation& invocation,
                                                        const std::vector<MoveRecord::Entry>& entries);

// The record as it is after the answer to the request: moved items added, an item put
// back dropped.
[[nodiscard]] std::vector<MoveRecord::Entry> recorded(const Invocation& invocation,
                                                      const platform::PropertyList::Array& answer,
                                                      std::vector<MoveRecord::Entry> entries, std::int64_t now);

// list: one item a line (original path, Trash path, time, tab-separated), or with -0
// each field ending in a NUL byte, or a JSON array; oldest first.
[[nodiscard]] Output renderList(const Invocation& invocation, const std::vector<MoveRecord::Entry>& entries);

// A record that could not be read or written, or that lacks the item.
[[nodiscard]] Output unrecordedOutput(const Invocation& invocation, std::string_view why);

// How the answer to the invocation's request is shown.
[[nodiscard]] Output render(const Invocation& invocation,
                            const platform::ipc::Client::Result<platform::PropertyList::Array>& answer);

// A failure to reach the helper at all.
[[nodiscard]] Output unreachable(const Invocation& invocation, std::string_view why);

}  // namespace vantle::VantleCommand
