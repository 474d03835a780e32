#pragma once

// The command-line client of the helper: what the words of a command line ask for, and
// how the helper's answer is shown, for people or, with --json, for scripts.
//
//   vantle [--socket PATH] [--json] version
//   vantle [--socket PATH] [--json] trash PATH...
//   vantle [--socket PATH] [--json] put-back TRASH-PATH DESTINATION
//   vantle [--socket PATH] [--json] make-trash
//   vantle [--socket PATH] [--json] ledger-to-trash
//   vantle [--socket PATH] [--json] daemon COMMAND LABEL
//
// Requests carry this client's protocol version and no approval: only an account in
// the administrators' group passes the helper's caller check with it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/ipc/Client.h"
#include "platform/plist/PropertyList.h"

namespace vantle::VantleCommand {

// Exit statuses.
inline constexpr int succeeded = 0;
inline constexpr int refused = 1;  // the helper refused the request or some of its items
inline constexpr int usage = 2;
inline constexpr int failed = 3;  // no answer: the helper could not be reached, or its layer refused the message

struct Invocation {
  std::string socket;
  bool json = false;
  std::string selector;
  platform::PropertyList::Array arguments;
};

// The request a command line asks for, or the text of how to use the command.
[[nodiscard]] std::expected<Invocation, std::string> parse(std::span<const std::string_view> words);

struct Output {
  std::string text;  // for standard output, ending in a newline
  int status = succeeded;
  friend bool operator==(const Output&, const Output&) = default;
};

// How the answer to the invocation's request is shown.
[[nodiscard]] Output render(const Invocation& invocation,
                            const platform::ipc::Client::Result<platform::PropertyList::Array>& answer);

// A failure to reach the helper at all.
[[nodiscard]] Output unreachable(const Invocation& invocation, std::string_view why);

}  // namespace vantle::VantleCommand
