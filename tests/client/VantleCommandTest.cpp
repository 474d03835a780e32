/*
 * Follows a command line through the client: parsing it into an invocation, filling in a put-back
 * from the client's record, and turning the helper's answer into text and an exit status. These
 * steps are tested as plain functions with tables of inputs and exact outputs. A put-back with one
 * path or --last needs the resolving step between parsing and sending, because its arguments are
 * not complete before it. The last test runs the built client as a process against a running
 * helper.
 */
#include "client/VantleCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/ipc/Socket.h"
#include "platform/posix/Posix.h"
#include "platform/process/Pipe.h"
#include "platform/process/Process.h"
#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/ActivatedHelper.h"
#include "tests/support/ClosedBase.h"
#include "tests/support/InstalledClient.h"

namespace vantle {
namespace {

using platform::PropertyList;
using platform::ipc::Client;
using Array = PropertyList::Array;
using Words = std::vector<std::string_view>;
namespace Protocol = VantleHelperProtocol;

// Every request here except version begins its arguments with 27, the same number the version
// request is answered with. Paths follow in the order they were typed.
TEST(VantleCommandTest, CommandLinesBecomeRequestsOfTheProtocol) {
  const PropertyList::Data none;
  const struct {
    const char* label;
    Words words;
    std::string_view selector;
    Array arguments;
  } accepted[] = {
      {"version", {"version"}, Protocol::protocolVersion, {}},
      {"trash", {"trash", "/Applications/A.app", "/b"}, Protocol::moveItemsToTrash,
       {27, none, Array{"/Applications/A.app", "/b"}}},
      {"put-back", {"put-back", "/Users/ann/.Trash/A.app", "/Applications/A.app"}, Protocol::restoreItem,
       {27, none, "/Users/ann/.Trash/A.app", "/Applications/A.app"}},
      {"make-trash", {"make-trash"}, Protocol::makeTrash, {27, none}},
      {"ledger-to-trash", {"ledger-to-trash"}, Protocol::moveLedgerToTrash, {27}},
      {"daemon", {"daemon", "restart", "com.example.job"}, Protocol::runDaemonCommand,
       {27, none, "restart", "com.example.job"}},
      {"options first", {"--json", "--socket", "/tmp/s", "version"}, Protocol::protocolVersion, {}},
  };
  for (const auto& row : accepted) {
    const auto invocation = VantleCommand::parse(row.words);
    ASSERT_TRUE(invocation) << row.label;
    EXPECT_EQ(invocation->selector, row.selector) << row.label;
    EXPECT_EQ(invocation->arguments, row.arguments) << row.label;
    // The expected arguments are also held against the protocol's own description of the method,
    // so a mistake shared by the parser and this table would still be caught when a type or count
    // is wrong.
    EXPECT_TRUE(platform::ipc::Interface::matches(Protocol::method(row.selector).arguments, row.arguments))
        << row.label;
  }
  const auto options = VantleCommand::parse(Words{"--json", "--socket", "/tmp/s", "version"});
  EXPECT_TRUE(options->json);
  EXPECT_EQ(options->socket, "/tmp/s");
  EXPECT_EQ(VantleCommand::parse(Words{"version"})->socket, "/var/run/com.quarnel.Vantle.Helper");

  // Options must come before the command, so "version --json" is refused. -0 belongs to list alone
  // and excludes --json, as the two ask for different output. A mistyped option such as --lats is
  // an error; it must not be taken for a relative path to look up.
  const struct {
    const char* label;
    Words words;
  } rejected[] = {
      {"nothing", {}},
      {"options only", {"--json"}},
      {"socket without a path", {"--socket"}},
      {"unknown command", {"delete", "/"}},
      {"trash without paths", {"trash"}},
      {"put-back with three paths", {"put-back", "/a", "/b", "/c"}},
      {"daemon without a label", {"daemon", "restart"}},
      {"version with an argument", {"version", "2"}},
      {"an option after the command", {"version", "--json"}},
      {"list with an argument", {"list", "/a"}},
      {"-0 after list", {"list", "-0"}},
      {"-0 with another command", {"-0", "version"}},
      {"-0 with --json", {"-0", "--json", "list"}},
      {"put-back with an empty path", {"put-back", ""}},
      {"put-back with an option it does not know", {"put-back", "--lats"}},
      {"put-back --last with a path", {"put-back", "--last", "/a", "/b"}},
  };
  for (const auto& row : rejected) EXPECT_FALSE(VantleCommand::parse(row.words)) << row.label;
}

// These command lines need the client's record or no request at all. A put-back with one path or
// --last is still a request, but it carries a lookup that resolve later turns into arguments.
TEST(VantleCommandTest, CommandLinesTheClientsRecordAnswers) {
  using VantleCommand::Action;
  using VantleCommand::Lookup;
  const struct {
    const char* label;
    Words words;
    Action action;
    // The lookup's first field asks for the last item and its second holds the path. The path is
    // kept as typed, so "A.app" is still relative after parsing.
    std::optional<Lookup> lookup;
    bool nul;
  } accepted[] = {
      {"list", {"list"}, Action::list, std::nullopt, false},
      {"list with NUL bytes", {"-0", "list"}, Action::list, std::nullopt, true},
      {"list as JSON", {"--json", "list"}, Action::list, std::nullopt, false},
      {"put-back by one path", {"put-back", "/Applications/A.app"}, Action::request,
       Lookup{false, "/Applications/A.app"}, false},
      {"put-back by a relative path", {"put-back", "A.app"}, Action::request, Lookup{false, "A.app"}, false},
      {"put-back the last", {"put-back", "--last"}, Action::request, Lookup{true, ""}, false},
      {"help", {"--help"}, Action::help, std::nullopt, false},
      {"help before a command", {"--json", "--help", "version"}, Action::help, std::nullopt, false},
  };
  for (const auto& row : accepted) {
    const auto invocation = VantleCommand::parse(row.words);
    ASSERT_TRUE(invocation) << row.label;
    EXPECT_EQ(invocation->action, row.action) << row.label;
    EXPECT_EQ(invocation->lookup, row.lookup) << row.label;
    EXPECT_EQ(invocation->nul, row.nul) << row.label;
    // The selector is already settled at parsing, even though the paths are not yet known.
    if (row.lookup) {
      EXPECT_EQ(invocation->selector, Protocol::restoreItem) << row.label;
    }
  }
  EXPECT_NE(VantleCommand::usageText().find("exit status"), std::string_view::npos);
}

// The item is found by either path, and its entry supplies both: "/a" matches {"/a", "/t/a", 1}
// and gives the arguments 27, the data, "/t/a", "/a", with the Trash path before the original.
// With --last the final entry is taken, as the newest stands at the end.
TEST(VantleCommandTest, ARecordLookupBecomesAPutBackOfTheProtocol) {
  const std::vector<MoveRecord::Entry> entries{{"/a", "/t/a", 1}, {"/b", "/t/b", 2}};
  const PropertyList::Data none;
  const struct {
    const char* label;
    Words words;
    std::optional<Array> arguments;  // none: the record lacks the item
  } cases[] = {
      {"by its original path", {"put-back", "/a"}, Array{27, none, "/t/a", "/a"}},
      {"by its Trash path", {"put-back", "/t/b"}, Array{27, none, "/t/b", "/b"}},
      {"the last", {"put-back", "--last"}, Array{27, none, "/t/b", "/b"}},
      {"neither path", {"put-back", "/c"}, std::nullopt},
  };
  for (const auto& row : cases) {
    const auto resolved = VantleCommand::resolve(*VantleCommand::parse(row.words), entries);
    // Presence is compared first and stops the test on a mismatch, because the expected arguments
    // are dereferenced below.
    ASSERT_EQ(resolved.has_value(), row.arguments.has_value()) << row.label;
    if (resolved) {
      EXPECT_EQ(resolved->arguments, *row.arguments) << row.label;
      EXPECT_TRUE(platform::ipc::Interface::matches(Protocol::method(Protocol::restoreItem).arguments, *row.arguments))
          << row.label;
    } else {
      EXPECT_EQ(resolved.error().status, VantleCommand::unrecorded) << row.label;
    }
  }
  // With an empty record --last has no path to mention, so it gets a sentence of its own but the
  // same status as a path that was not found.
  EXPECT_EQ(VantleCommand::resolve(*VantleCommand::parse(Words{"put-back", "--last"}), {}).error(),
            (VantleCommand::Output{"vantle: this client has moved nothing to the Trash that is still there\n",
                                   VantleCommand::unrecorded}));
}

TEST(VantleCommandTest, TheListPipesOneItemALineOrNulEndedFieldsOrJson) {
  const std::vector<MoveRecord::Entry> entries{{"/a b", "/t/a b", 0}, {"/c", "/t/c", 1765929600}};
  // Real command lines are parsed here, so the flags reach renderList just as they would in the
  // program.
  const auto list = [](Words words) { return *VantleCommand::parse(words); };
  const struct {
    const char* label;
    VantleCommand::Invocation invocation;
    std::vector<MoveRecord::Entry> entries;
    // The text with NUL bytes is built with its length, 62, because a plain literal would end at
    // the first NUL: 5 + 7 + 21 bytes for the first item and 3 + 5 + 21 for the second. The
    // literals are split before each year, as "\0" followed by an octal digit would be read as one
    // longer escape.
    std::string text;
  } cases[] = {
      {"lines", list({"list"}), entries,
       "/a b\t/t/a b\t1970-01-01T00:00:00Z\n/c\t/t/c\t2025-12-17T00:00:00Z\n"},
      {"NUL-ended fields", list({"-0", "list"}), entries,
       std::string("/a b\0/t/a b\0" "1970-01-01T00:00:00Z\0/c\0/t/c\0" "2025-12-17T00:00:00Z\0", 62)},
      {"JSON", list({"--json", "list"}), {entries[1]},
       "[\n  {\n    \"path\": \"/c\",\n    \"trash\": \"/t/c\",\n    \"time\": \"2025-12-17T00:00:00Z\"\n  }\n]\n"},
      {"nothing as lines", list({"list"}), {}, ""},
      {"nothing as JSON", list({"--json", "list"}), {}, "[]\n"},
  };
  // An empty list is a success too: no output at all as lines, but a complete "[]" as JSON, so
  // that scripts can always parse it.
  for (const auto& row : cases) {
    EXPECT_EQ(VantleCommand::renderList(row.invocation, row.entries),
              (VantleCommand::Output{row.text, VantleCommand::succeeded}))
        << row.label;
  }
}

// Status 0 means that all was done, 1 that the helper answered but refused something, and 3 that
// it did not take the request.
TEST(VantleCommandTest, AnswersAreShownForPeopleAndForScriptsWithTheirStatus) {
  const auto invocation = [](std::string_view selector, bool json) {
    return VantleCommand::Invocation{"/s", json, std::string(selector), {}};
  };
  // Builds a put-back as it looks after resolve: the lookup is still set and the arguments are
  // filled in. The user typed at most one of the paths, so the output names both, taken from the
  // arguments, while a put-back without a lookup shows only the bare message.
  const auto lookedUp = [](bool json) {
    VantleCommand::Invocation request{"/s", json, std::string(Protocol::restoreItem), {}};
    request.lookup = VantleCommand::Lookup{true, {}};
    request.arguments = {27, PropertyList::Data{}, "/Users/ann/.Trash/A.app", "/Applications/A.app"};
    return request;
  };
  // The answer to a move is two dictionaries: original path to Trash path, then original path to
  // the reason it stayed. A single entry in the second is enough for status 1.
  const Array moves{PropertyList::Dictionary{{"/Applications/A.app", "/Users/ann/.Trash/A.app"}},
                    PropertyList::Dictionary{{"/b", "The path is too long."}}};
  const Client::Result<Array> layerError =
      std::unexpected(Client::Failure{Client::Failure::Kind::layer, "The helper has no such request."});
  const struct {
    const char* label;
    VantleCommand::Invocation invocation;
    // For requests that answer with a message, an empty array means success and a string means
    // refusal, even an empty string. In JSON the two stay apart as null and "". A message that
    // already ends in a newline does not get a second one.
    Client::Result<Array> answer;
    VantleCommand::Output output;
  } cases[] = {
      {"version", invocation(Protocol::protocolVersion, false), Array{27}, {"27\n", 0}},
      {"version, json", invocation(Protocol::protocolVersion, true), Array{27}, {"{\n  \"version\": 27\n}\n", 0}},
      {"moves with one left", invocation(Protocol::moveItemsToTrash, false), moves,
       {"Moved to the Trash:\n  /Applications/A.app\n    now /Users/ann/.Trash/A.app\nLeft where they were:\n  /b\n"
        "    The path is too long.\n",
        1}},
      {"moves, json", invocation(Protocol::moveItemsToTrash, true), moves,
       {"{\n  \"moved\": {\n    \"/Applications/A.app\": \"/Users/ann/.Trash/A.app\"\n  },\n  \"refused\": {\n"
        "    \"/b\": \"The path is too long.\"\n  }\n}\n",
        1}},
      {"all moved", invocation(Protocol::moveItemsToTrash, false),
       Array{PropertyList::Dictionary{{"/a", "/t/a"}}, PropertyList::Dictionary{}},
       {"Moved to the Trash:\n  /a\n    now /t/a\n", 0}},
      {"done", invocation(Protocol::makeTrash, false), Array{}, {"Done.\n", 0}},
      {"done, json", invocation(Protocol::makeTrash, true), Array{}, {"{\n  \"message\": null\n}\n", 0}},
      {"refused", invocation(Protocol::restoreItem, false), Array{"It isn\u2019t in the Trash."},
       {"It isn\u2019t in the Trash.\n", 1}},
      {"launchctl's own text, newline kept once", invocation(Protocol::runDaemonCommand, false), Array{"no\n"},
       {"no\n", 1}},
      {"refused, json", invocation(Protocol::runDaemonCommand, true), Array{""}, {"{\n  \"message\": \"\"\n}\n", 1}},
      {"the layer's error", invocation(Protocol::makeTrash, false), layerError,
       {"vantle: the helper did not take the request: The helper has no such request.\n", 3}},
      {"the layer's error, json", invocation(Protocol::makeTrash, true), layerError,
       {"{\n  \"error\": \"the helper did not take the request: The helper has no such request.\"\n}\n", 3}},
      {"put back by one path", lookedUp(false), Array{},
       {"Put back where it was:\n  /Applications/A.app\n    was /Users/ann/.Trash/A.app\n", 0}},
      {"put back by one path, json", lookedUp(true), Array{},
       {"{\n  \"message\": null,\n  \"path\": \"/Applications/A.app\",\n  \"trash\": \"/Users/ann/.Trash/A.app\"\n}\n",
        0}},
      {"put back by one path, refused", lookedUp(false), Array{"It isn\u2019t in the Trash."},
       {"/Applications/A.app\n  It isn\u2019t in the Trash.\n", 1}},
  };
  for (const auto& row : cases) EXPECT_EQ(VantleCommand::render(row.invocation, row.answer), row.output) << row.label;
}

// Runs the program and gives what it wrote to its standard output, and its status.
std::pair<std::string, int> run(const std::string& program, std::vector<std::string> arguments) {
  // Standard output and standard error share one pipe, so error sentences are part of the returned
  // text. The program starts with an empty environment, so nothing set for the test run reaches
  // it.
  auto pipe = platform::makePipe();
  std::promise<void> ended;
  auto process = platform::launchProcess({.executable = program,
                                          .arguments = std::move(arguments),
                                          .environment = std::map<std::string, std::string>{},
                                          .standardOutput = pipe->writeEnd.borrow(),
                                          .standardError = pipe->writeEnd.borrow()},
                                         [&] { ended.set_value(); });
  // The status -1 marks a program that could not be started; no exit status of the client expected
  // here is negative.
  if (!process) return {"", -1};
  // This process must give up its own write end. While it stayed open the pipe would never report
  // its end, and the loop below would wait forever.
  pipe->writeEnd.reset();
  std::string output;
  char buffer[4096];
  // The output is drained before waiting for the exit: a program that filled the pipe would block
  // on its write, and waiting first would leave both sides stuck.
  for (;;) {
    auto n = platform::Posix::readOnce(pipe->readEnd.borrow(), std::as_writable_bytes(std::span(buffer)));
    if (!n || *n == 0) break;
    output.append(buffer, *n);
  }
  // The end callback refers to the local promise, so it has to run before this function returns.
  // Only then is the exit status final.
  ended.get_future().wait();
  return {output, (*process)->terminationStatus()};
}

// The signed client talks to the real helper, which admits it as the main application.
TEST(VantleCommandProgramTest, TheSignedClientIsServedByTheHelper) {
  // The socket, the group file and the installed client all go into this one folder. Without such
  // a folder the test is skipped, not failed.
  const auto closed = testing::closedTemporaryFolder();
  if (!closed) GTEST_SKIP() << "no closed folder on this machine";
  const std::string socket = closed->path() + "/helper.socket";
  // The test opens the listening socket itself and lends it to the helper. It is declared before
  // the helper and so destroyed after it, which keeps the lent descriptor open for as long as the
  // helper runs.
  auto listening = platform::ipc::Socket::listenAt(socket, 0666, ::geteuid(), ::getegid());
  ASSERT_TRUE(listening);
  const std::string groups = testing::clientGroupFile(*closed);
  const testing::ActivatedHelper helper(VANTLE_HELPER, listening->borrow(), groups);
  const std::string vantle = closed->path() + "/vantle";
  ASSERT_TRUE(testing::installClient(VANTLE_CLIENT, vantle));

  EXPECT_EQ(run(vantle, {"--socket", socket, "version"}), (std::pair<std::string, int>{"27\n", 0}));
  // Only the status is compared. 1 and not 3 shows that the helper took the request, with its
  // repeated path, and answered that at least one item was left.
  EXPECT_EQ(run(vantle, {"--socket", socket, "--json", "trash", "/a", "/a", "/b"}).second, 1);
  // Nothing listens at this path, so the connection itself fails. It ends with the same status as
  // a request the helper did not take, and the text tells the two apart.
  const auto outOfReach = run(vantle, {"--socket", closed->path() + "/nothing", "version"});
  EXPECT_EQ(outOfReach.second, 3);
  EXPECT_TRUE(outOfReach.first.starts_with("vantle: cannot reach the helper at ")) << outOfReach.first;
}

}  // namespace
}  // namespace vantle
