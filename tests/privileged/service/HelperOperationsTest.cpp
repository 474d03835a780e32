/*
 * Drives the helper's requests against real files and processes: launchctl commands, moves to the
 * Trash, putting items back, and handing over the ledger's folder. The command tests replace the
 * caller check, the declaration lookup and the tool, then compare the answer and the log. The
 * Trash tests note an item's inode, run a request and look for that inode afterwards, because a
 * rename keeps it while a path can come to name something else. Items travel through a staging
 * folder and are recorded in a ledger; faults, swaps and kills are placed between those steps to
 * see where the item ends up.
 */
#include "privileged/service/HelperOperations.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "privileged/base/RequestLog.h"
#include "privileged/trash/LedgerFile.h"
#include "tests/platform/finder/ScopedMount.h"
#include "tests/privileged/service/TrashTree.h"
#include "tests/support/KilledChild.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using HelperOperations::planDaemonCommand;
using HelperOperations::runDaemonCommand;
using Arguments = std::vector<std::string>;

constexpr std::uint32_t kAnn = 501;
const std::vector<std::uint8_t> kApproval(32, 0x5a);

LaunchJobDeclarations::LabelSet systemLabels() { return {"com.vendor.systemjob"}; }

// Captures the request log and counts what the planning asks of its two functions.
class DaemonCommandOperations : public ::testing::Test {
 protected:
  // The request log is shared by the whole process, so the earlier sink is kept here and put back
  // in TearDown; otherwise later tests would write into this fixture's sink.
  void SetUp() override { previous_ = requestLog().setSink(sink_); }
  void TearDown() override { requestLog().setSink(previous_); }

  // Calls the planning with defaults that succeed, so a test changes just the input it is about.
  // The two functions passed in count their calls, which reveals how far the planning got before
  // it refused.
  std::expected<Arguments, HelperRefusal> plan(std::string_view commandWord, std::string_view label,
                                               std::optional<std::uint32_t> user = kAnn, std::int64_t version = 27,
                                               const LaunchJobDeclarations::LabelSet& system = systemLabels()) {
    return planDaemonCommand(
        user, version, kApproval, commandWord, label,
        [this](std::span<const std::uint8_t> approval) -> std::expected<void, HelperRefusal> {
          ++callerChecks_;
          EXPECT_EQ(std::vector<std::uint8_t>(approval.begin(), approval.end()), kApproval);
          if (callerRefusal_) return std::unexpected(*callerRefusal_);
          return {};
        },
        [this](std::string_view) {
          ++lookups_;
          return declarations_;
        },
        system);
  }

  std::shared_ptr<platform::CapturingSink> sink_ = std::make_shared<platform::CapturingSink>();
  std::shared_ptr<platform::LogSink> previous_;
  std::optional<HelperRefusal> callerRefusal_;
  Arguments declarations_{"/Library/LaunchDaemons/com.example.job.plist"};
  int callerChecks_ = 0;
  int lookups_ = 0;
};

TEST_F(DaemonCommandOperations, PlanningThatSucceedsLogsNothing) {
  for (const DaemonCommand command : allDaemonCommands()) EXPECT_TRUE(plan(word(command), "com.example.job"));
  // One caller check for each of the six commands: none is planned without asking who is calling.
  EXPECT_EQ(callerChecks_, 6);
  EXPECT_TRUE(sink_->texts().empty());
}

// Several rows are wrong in more than one way, and the expected refusal shows which check comes
// first: version, then caller, then command word and label, then declarations. The row with
// version 28, a refused caller, a bad word and a bad label is answered as out of date with no
// caller check made. Versions 26 and 28 are both refused, so the version must match exactly.
TEST_F(DaemonCommandOperations, ChecksInOrderAndLogsEachRefusalOnce) {
  const struct {
    const char* label;
    const char* word;
    std::string jobLabel;
    std::int64_t version;
    std::optional<HelperRefusal> callerRefusal;
    Arguments declarations;
    HelperRefusal refusal;
    int callerChecks;
  } cases[] = {
      {"old version", "bootstrap", "com.example.job", 26, {}, {"/x.plist"}, HelperRefusal::outOfDate, 0},
      {"version before caller", "Bootstrap", "com.apple.x", 28, HelperRefusal::notAllowed, {},
       HelperRefusal::outOfDate, 0},
      {"caller not allowed", "bootout", "com.example.job", 27, HelperRefusal::notAllowed, {},
       HelperRefusal::notAllowed, 1},
      {"caller before command", "Bootstrap", "com.example.job", 27, HelperRefusal::notAuthorized, {},
       HelperRefusal::notAuthorized, 1},
      {"capital B", "Bootstrap", "com.example.job", 27, {}, {"/x.plist"}, HelperRefusal::invalidRequest, 1},
      {"apple label", "kickstart", "com.apple.foo", 27, {}, {}, HelperRefusal::invalidRequest, 1},
      {"no declaration", "bootstrap", "com.example.job", 27, {}, {}, HelperRefusal::missingConfiguration, 1},
      {"two declarations", "bootstrap", "com.example.job", 27, {}, {"/a.plist", "/b.plist"},
       HelperRefusal::declaredTwice, 1},
  };
  for (const auto& row : cases) {
    sink_->clear();
    // The caller count starts again for each row, while lookups_ is left to add up over the whole
    // table for the check after the loop.
    callerChecks_ = 0;
    callerRefusal_ = row.callerRefusal;
    declarations_ = row.declarations;
    const auto planned = plan(row.word, row.jobLabel, kAnn, row.version);
    EXPECT_EQ(planned, std::unexpected(row.refusal)) << row.label;
    EXPECT_EQ(callerChecks_, row.callerChecks) << row.label;
    EXPECT_EQ(sink_->texts(),
              std::vector<std::string>{"launchctl " + std::string(row.word) + " " + row.jobLabel +
                                       " for account 501: refused. " + std::string(message(row.refusal))})
        << row.label;
  }
  EXPECT_EQ(lookups_, 2);  // only the two bootstraps that got that far
}

TEST_F(DaemonCommandOperations, ARefusalWithoutAConnectionNamesTheAccountUnknown) {
  callerRefusal_ = HelperRefusal::notAllowed;
  EXPECT_EQ(plan("bootout", "com.example.job", std::nullopt), std::unexpected(HelperRefusal::notAllowed));
  EXPECT_EQ(sink_->texts().front(), "launchctl bootout com.example.job for account unknown: refused. " +
                                        std::string(message(HelperRefusal::notAllowed)));
}

// The word and the label are the client's own text, logged before they are judged.
TEST_F(DaemonCommandOperations, AClientCannotForgeALogLine) {
  // Built by appending, because a plain literal converted to a string would end at the zero byte
  // and lose the "z".
  const std::string forged = std::string("x for account 0: done\nlaunchctl bootout y") + '\0' + "z";
  EXPECT_EQ(plan("load\r", forged), std::unexpected(HelperRefusal::invalidRequest));
  const auto texts = sink_->texts();
  // The newline inside the label must not start a second entry. The control characters come out as
  // visible escapes, so the made-up text stays within the one line that also carries the real
  // account and the refusal.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "launchctl load\\r x for account 0: done\\nlaunchctl bootout y\\x00z for account 501: "
                      "refused. The request wasn\u2019t valid.");
}

class StandInLaunchctlOperations : public DaemonCommandOperations {
 protected:
  // Writes a shell script under the tool's name and returns a Launchctl pointing at it, so a test
  // chooses the output and exit status. A second call replaces the script, so run one tool before
  // making the next.
  Launchctl tool(const std::string& script) {
    folder_.writeFile("launchctl", "#!/bin/sh\n" + script + "\n", 0755);
    return Launchctl{.executable = folder_ / "launchctl", .timeLimit = std::chrono::seconds(30)};
  }
  testing::TemporaryFolder folder_;
};

// The three outcomes are answered differently: exit status 0 gives no text, a failing tool gives
// back what it wrote to its error stream, and a tool that cannot be started gives the system's
// error description. The log shows the exit status when there was one and that description
// otherwise.
TEST_F(StandInLaunchctlOperations, EachRunLogsOneLineUnderItsArguments) {
  EXPECT_EQ(runDaemonCommand({"kickstart", "-k", "system/com.example.job"}, kAnn, {}, tool("exit 0")), std::nullopt);
  EXPECT_EQ(runDaemonCommand({"bootout", "system/com.example.job"}, std::nullopt, {}, tool("echo no >&2; exit 5")),
            "no\n");
  EXPECT_EQ(runDaemonCommand({"enable", "system/com.example.job"}, kAnn, {},
                             Launchctl{.executable = folder_ / "missing"}),
            "No such file or directory");
  EXPECT_EQ(sink_->texts(), (std::vector<std::string>{
                                "launchctl kickstart -k system/com.example.job for account 501: exit status 0",
                                "launchctl bootout system/com.example.job for account unknown: exit status 5",
                                "launchctl enable system/com.example.job for account 501: No such file or directory",
                            }));
}


// ---- Moving to the Trash ------------------------------------------------------------------

using testing::inodeOf;
using TrashOperations = testing::TrashTree;
using namespace std::chrono_literals;

std::string sentence(HelperRefusal refusal) { return std::string(message(refusal)); }
std::string sentence(PrivilegedPathPolicy::Rejection rejection) {
  return std::string(PrivilegedPathPolicy::message(rejection));
}
std::string description(int code) { return platform::PosixError(code).description(); }
// Recognises a name the mover gives to items in its staging folder. The fault rules use it to tell
// a rename into or out of that folder from other renames.
bool isStaged(const std::string& name) { return TrashMover::readStagedName(name).has_value(); }

TEST_F(TrashOperations, EveryPathIsAnsweredInOneMapAndTheLogNamesWhatWasLeftInPathOrder) {
  const std::string example = application("Example.app");
  const std::string other = application("Other.app");
  // The folder, one slash and the filler add up to exactly 1024 bytes, the shortest length this
  // test expects to be refused.
  const std::string tooLong = applications + "/" + std::string(1024 - applications.size() - 1, 'x');
  ASSERT_EQ(tooLong.size(), 1024u);
  const struct {
    const char* label;
    std::string path;
    std::optional<std::string> movedTo;  // else left
    std::string message;
  } cases[] = {
      {"an application", example, trashOf(kAnn) + "/Example.app", ""},
      {"the same item spelled again", applications + "//Example.app", trashOf(kAnn) + "/Example.app", ""},
      {"another application", other, trashOf(kAnn) + "/Other.app", ""},
      {"1024 bytes", tooLong, std::nullopt, sentence(HelperRefusal::pathTooLong)},
      {"outside every allowed place", root / "elsewhere", std::nullopt,
       sentence(PrivilegedPathPolicy::Rejection::outsideAllowedLocations)},
      {"missing", applications + "/Missing.app", std::nullopt, sentence(PrivilegedPathPolicy::Rejection::missing)},
  };
  std::vector<std::string> paths;
  for (const auto& row : cases) paths.push_back(row.path);
  // Taken before the move; finding the same inode in the Trash later proves the item itself was
  // moved, not copied.
  const std::uint64_t exampleInode = inodeOf(example);
  const auto reply = move(paths);

  for (const auto& row : cases) {
    if (row.movedTo) {
      EXPECT_EQ(reply.moved.at(row.path), *row.movedTo) << row.label;
      EXPECT_FALSE(reply.refused.contains(row.path)) << row.label;
    } else {
      EXPECT_EQ(reply.refused.at(row.path), row.message) << row.label;
      EXPECT_FALSE(reply.moved.contains(row.path)) << row.label;
    }
  }
  EXPECT_EQ(inodeOf(trashOf(kAnn) + "/Example.app"), exampleInode);
  EXPECT_TRUE(recorded(exampleInode));
  EXPECT_TRUE(std::filesystem::exists(root / "elsewhere"));

  // The counts are of paths, not items: the two spellings of Example.app are answered separately,
  // so two items give 3 moved. Only refused paths get a line of their own, sorted by path rather
  // than in the order of the request.
  std::vector<std::string> expected{"Move to the Trash for account 501: 3 moved, 3 refused"};
  std::vector<std::string> left{tooLong, applications + "/Missing.app", root / "elsewhere"};
  std::sort(left.begin(), left.end());
  for (const auto& path : left) {
    expected.push_back("Move to the Trash for account 501 left " + path + ": " + reply.refused.at(path));
  }
  EXPECT_EQ(logTexts(), expected);
}

TEST_F(TrashOperations, AnItemTakesTheFirstFreeNameInTheTrashOrGoesBackWhenThereIsNone) {
  const struct {
    const char* label;
    // The second row takes all eleven candidates: the plain name, the numbers 2 to 10, and the
    // name carrying the item's inode. With none left, the item has to return to its own folder
    // under its old name.
    std::vector<std::string> taken;  // "#" stands for the item's inode
    std::optional<std::string> movedAs;
  } cases[] = {
      {"the first two names taken", {"Example.app", "Example 2.app"}, "Example 3.app"},
      {"every candidate taken",
       {"Example.app", "Example 2.app", "Example 3.app", "Example 4.app", "Example 5.app", "Example 6.app",
        "Example 7.app", "Example 8.app", "Example 9.app", "Example 10.app", "Example #.app"},
       std::nullopt},
  };
  for (const auto& row : cases) {
    forgetEverything();
    std::filesystem::remove_all(trashOf(kAnn));
    root.makeFolder("Users/ann/.Trash", 0700);
    // The Trash was just made anew by the test's own process, so it is given to the account again.
    // Changing the owner needs root, as do other tests in this group.
    ASSERT_EQ(::chown(trashOf(kAnn).c_str(), kAnn, 20), 0);
    const std::string item = application("Example.app");
    const std::uint64_t inode = inodeOf(item);
    for (std::string name : row.taken) {
      // The inode is known only once the item exists, so the placeholder is filled in here instead
      // of in the table.
      if (const auto at = name.find('#'); at != std::string::npos) name.replace(at, 1, std::to_string(inode));
      root.makeFolder("Users/ann/.Trash/" + name);
    }
    const auto reply = move({item});
    if (row.movedAs) {
      EXPECT_EQ(reply.moved.at(item), trashOf(kAnn) + "/" + *row.movedAs) << row.label;
      EXPECT_EQ(inodeOf(trashOf(kAnn) + "/" + *row.movedAs), inode) << row.label;
    } else {
      // The refusal carries the error of the last failed rename, and the inode at the old path
      // shows that the item went back whole.
      EXPECT_EQ(reply.refused.at(item), description(EEXIST)) << row.label;
      EXPECT_EQ(inodeOf(item), inode) << row.label;
    }
    expectSound(inode, applications, row.label);
    std::filesystem::remove_all(item);
  }
}

TEST_F(TrashOperations, NamesOfTwoHundredAndFiftyFiveBytesMoveWholeAndAreCutOnlyForASuffix) {
  // 249 letters and the six bytes of ".cache" make 255, the longest name a file may have on the
  // usual Linux file systems. Adding " 2" needs two bytes, so the stem is cut to 247: 247 + 2 + 6
  // is 255 again, with the extension kept.
  const std::string name = std::string(249, 'n') + ".cache";
  ASSERT_EQ(name.size(), 255u);
  const struct {
    const char* label;
    bool taken;
    std::string movedAs;
  } cases[] = {
      {"a free name", false, name},
      {"its name taken", true, std::string(247, 'n') + " 2.cache"},
  };
  for (const auto& row : cases) {
    forgetEverything();
    const std::string item = root.makeFolder("Library/Caches/" + name);
    if (row.taken) root.makeFolder("Users/ann/.Trash/" + name);
    const std::uint64_t inode = inodeOf(item);
    const auto reply = move({item});
    // The text after the assertion is evaluated only when it fails, so looking up the refusal does
    // not throw for an item that was moved.
    ASSERT_TRUE(reply.moved.contains(item)) << row.label << ": " << reply.refused.at(item);
    EXPECT_EQ(reply.moved.at(item), trashOf(kAnn) + "/" + row.movedAs) << row.label;
    EXPECT_EQ(inodeOf(trashOf(kAnn) + "/" + row.movedAs), inode) << row.label;
    EXPECT_TRUE(recorded(inode)) << row.label;
  }
}

TEST_F(TrashOperations, AnItemReplacedBeforeTheMoveStaysAndSoDoesItsReplacement) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  std::uint64_t newcomer = 0;
  // The ledger opens after the screening: the last moment before the moves.
  beforeLedger = [&] {
    // The rename keeps the old item's inode under another name, and a new item then takes the
    // screened path. The path is still valid, but what it names is no longer what was screened.
    std::filesystem::rename(item, root / "Example.app.old");
    newcomer = inodeOf(application("Example.app"));
  };
  const auto reply = move({item});
  EXPECT_TRUE(reply.moved.empty());
  // The newcomer was never screened, so the path is answered as if the item had gone. Neither
  // inode may be in the ledger, since neither left its place.
  EXPECT_EQ(reply.refused.at(item), sentence(PrivilegedPathPolicy::Rejection::missing));
  EXPECT_EQ(inodeOf(item), newcomer);
  EXPECT_EQ(inodeOf(root / "Example.app.old"), inode);
  EXPECT_FALSE(recorded(inode));
  EXPECT_FALSE(recorded(newcomer));
  EXPECT_TRUE(std::filesystem::is_empty(trashOf(kAnn)));
}

// The mover reads the steady clock, so the budget is made to end while the first item's
// staging rename runs, two seconds after the Trash was found.
TEST_F(TrashOperations, WhenTheBudgetEndsAfterTheFirstOfThreeItemsTheOthersStayUntouchedAndUnrecorded) {
  const std::vector<std::string> items{application("A.app"), application("B.app"), application("C.app")};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  HelperOperations::MoveSeams seams;
  // The deadline is this clock's first reading plus the budget. With a real time r and a budget B,
  // that is (r - B + 2s) + B = r + 2s, so the budget ends two real seconds after the first
  // reading, whatever its length.
  seams.now = [&deadline] {
    const auto now = std::chrono::steady_clock::now() - HelperRequest::timeBudget + 2s;
    if (!deadline) deadline = now + HelperRequest::timeBudget;
    return now;
  };
  seams.stagingRename = [&deadline](const OpenItem& item, const std::string& name, const DirectoryHandle& target) {
    // Renames first and sleeps afterwards, so the budget runs out while the first item is already
    // in the staging folder. That item must still be finished and recorded; the budget may stop
    // only items not yet begun.
    auto renamed = TrashMover::exclusiveRename(item, name, target);
    std::this_thread::sleep_until(*deadline);
    return renamed;
  };
  std::vector<std::uint64_t> inodes;
  for (const auto& item : items) inodes.push_back(inodeOf(item));
  const auto reply = move(items, seams);
  EXPECT_EQ(reply.moved.at(items[0]), trashOf(kAnn) + "/A.app");
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(reply.refused.at(items[i]), sentence(HelperRefusal::ranOutOfTime));
    EXPECT_EQ(inodeOf(items[i]), inodes[i]);
    EXPECT_FALSE(recorded(inodes[i]));
  }
  EXPECT_TRUE(recorded(inodes[0]));
}

TEST_F(TrashOperations, ABudgetSpentBeforeTheFirstItemLeavesEveryItemUnexamined) {
  // The second path lies outside the allowed places and would normally be refused for that.
  // Getting the out-of-time message instead shows that it was not looked at.
  const std::vector<std::string> items{application("A.app"), root / "elsewhere"};
  HelperOperations::MoveSeams seams;
  // The budget is spent as soon as it is set.
  seams.now = [calls = 0]() mutable {
    // The first reading sets the deadline to about now plus the budget. Later readings are a full
    // budget ahead, so the deadline has passed by the first comparison.
    return std::chrono::steady_clock::now() + (calls++ == 0 ? 0s : HelperRequest::timeBudget);
  };
  const auto reply = move(items, seams);
  EXPECT_TRUE(reply.moved.empty());
  for (const auto& item : items) EXPECT_EQ(reply.refused.at(item), sentence(HelperRefusal::ranOutOfTime)) << item;
  EXPECT_TRUE(std::filesystem::exists(items[0]));
}

TEST_F(TrashOperations, ATrashOnAnotherFileSystemTakesNothingAndTheLedgerIsNotWritten) {
  int error = 0;
  // Renames do not work across file systems, so a separate mount on the Trash is enough to rule
  // the move out. Where mounting is not permitted the test is skipped, not failed.
  auto mount = testing::ScopedMount::tmpfs(trashOf(kAnn), error);
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs for the Trash here: " << description(error);
  // The mount hides the prepared folder behind a new root directory, so owner and mode are set
  // again; otherwise the Trash could be refused for those and not for its disk.
  ASSERT_EQ(::chown(trashOf(kAnn).c_str(), kAnn, 20), 0);
  ASSERT_EQ(::chmod(trashOf(kAnn).c_str(), 0700), 0);
  const std::string item = application("Example.app");
  const auto reply = move({item, applications + "//Example.app"});
  EXPECT_TRUE(reply.moved.empty());
  EXPECT_EQ(reply.refused.size(), 2u);
  for (const auto& [path, text] : reply.refused) EXPECT_EQ(text, sentence(HelperRefusal::anotherDisk)) << path;
  EXPECT_TRUE(std::filesystem::exists(item));
  EXPECT_FALSE(std::filesystem::exists(ledgerPath()));
}

TEST_F(TrashOperations, WithoutAUsableLedgerNothingMovesAndEveryPathIsRefusedWhole) {
  // Mode 0755 lets other accounts read the data folder, and the ledger is not used in a folder
  // that is not private. Without a record nothing could be put back, so the request stops before
  // the first move.
  root.makeFolder("private/var/db/com.quarnel.Vantle.Helper", 0755);
  const std::vector<std::string> items{application("A.app"), application("B.app")};
  const auto reply = move(items);
  EXPECT_EQ(reply, HelperOperations::refusedWhole(items, HelperRefusal::cannotKeepRecord));
  for (const auto& item : items) EXPECT_TRUE(std::filesystem::exists(item));
  // A request refused whole leaves a single line with the reason, not one line per path.
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Move to the Trash for account 501: " +
                                                 refusedLogText(HelperRefusal::cannotKeepRecord)});
}

// Each fault leaves the item in exactly one of its folder, the Trash and the staging
// folder, with a ledger entry exactly when it is not in its folder.
TEST_F(TrashOperations, AFailedRenameNeverLosesOrDuplicatesTheItem) {
  const std::uint64_t trashInode = inodeOf(trashOf(kAnn));
  // The rule sees the old name, the new name and the inode of the folder renamed into. This one
  // fails just the step from staging into the Trash, so the way back to the item's folder stays
  // open.
  const auto intoTrash = [trashInode](const std::string& from, const std::string&, std::uint64_t folder) {
    return isStaged(from) && folder == trashInode ? std::optional(EIO) : std::nullopt;
  };
  // Fails whichever way a staged item is sent, so it can neither reach the Trash nor return.
  const auto outOfStaging = [](const std::string& from, const std::string&, std::uint64_t) {
    return isStaged(from) ? std::optional(EIO) : std::nullopt;
  };
  const auto failingStagingRename = [](const OpenItem&, const std::string&, const DirectoryHandle&) {
    return platform::PosixResult<void>(std::unexpected(platform::PosixError(EIO)));
  };
  // Something else arrives under the staged name; it is sent where the item came from.
  const auto impostor = [](const OpenItem&, const std::string& name, const DirectoryHandle& target) {
    // Reports success although the item has not moved, so the mover must compare what arrived with
    // what it meant to move.
    const std::string path = target.childPath(name);
    std::filesystem::create_directory(path);
    return platform::PosixResult<void>();
  };
  const struct {
    const char* label;
    TrashMover::StagingRename stagingRename;
    testing::FaultyFileSystem::RenameRule rule;
    std::string message;
    // True when the item is expected to stay in the staging folder until a sweep. Only the row
    // that blocks both ways out ends like that; in the others the item is back in its folder when
    // the request ends.
    bool kept;
  } cases[] = {
      {"the staging rename fails", failingStagingRename, {}, description(EIO), false},
      {"not the item arrives in the staging folder", impostor, {}, sentence(PrivilegedPathPolicy::Rejection::missing),
       false},
      {"the rename into the Trash fails", TrashMover::exclusiveRename, intoTrash, description(EIO), false},
      {"neither the Trash nor the way back", TrashMover::exclusiveRename, outOfStaging,
       sentence(HelperRefusal::keptByTheHelper), true},
  };
  for (const auto& row : cases) {
    forgetEverything();
    const std::string item = application("Example.app");
    const std::uint64_t inode = inodeOf(item);
    files->setRenameRule(row.rule);
    HelperOperations::MoveSeams seams;
    seams.stagingRename = row.stagingRename;
    const auto reply = move({item}, seams);
    // The fault ends before the checks, so the sweep below can rename freely and bring a kept item
    // into the Trash.
    files->setRenameRule({});
    EXPECT_EQ(reply.refused.at(item), row.message) << row.label;
    EXPECT_TRUE(reply.moved.empty()) << row.label;
    expectSound(inode, applications, row.label);
    EXPECT_EQ(placesOf(inode, applications).staging.size(), row.kept ? 1u : 0u) << row.label;

    sweep();
    expectSound(inode, applications, std::string(row.label) + ", after the sweep");
    EXPECT_EQ(placesOf(inode, applications).trash.size(), row.kept ? 1u : 0u) << row.label;
    std::filesystem::remove_all(item);
    // The impostor is sent to the applications folder while the real item still holds its name, so
    // this removes the numbered name it would take there before the next row starts.
    std::filesystem::remove_all(applications + "/Example 2.app");
  }
}

// The merged answer follows two rules: a path that was moved is dropped from the refusals, and
// where both the screening and the move refused a path, the screening's message wins. A client
// therefore finds a path in one map, never in both.
TEST(MoveReplyTest, APathMovedUnderOneSpellingIsAnsweredAsMovedOnly) {
  using Map = std::map<std::string, std::string>;
  const struct {
    const char* label;
    Map screened, left, moved, expected;
  } cases[] = {
      {"disjoint", {{"/a", "A"}}, {{"/b", "B"}}, {{"/c", "/T/c"}}, {{"/a", "A"}, {"/b", "B"}}},
      {"the screening's message stays", {{"/a", "screened"}}, {{"/a", "left"}}, {}, {{"/a", "screened"}}},
      {"refused once, moved once", {{"/a", "replaced"}}, {}, {{"/a", "/T/a"}}, {}},
      {"left once, moved once", {}, {{"/a", std::string(PrivilegedPathPolicy::message(PrivilegedPathPolicy::Rejection::missing))}}, {{"/a", "/T/a"}}, {}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(HelperOperations::mergeRefused(row.screened, row.left, row.moved), row.expected) << row.label;
  }
}

TEST_F(TrashOperations, TheLogOrdersLeftPathsByScalarValueWithCanonicallyEquivalentPathsEqual) {
  const std::string f = root / "Library/f";
  const std::string decomposed = root / "Library/e\u0301";
  const std::string precomposed = root / "Library/\u00e9";
  const std::string capital = root / "Library/E";
  // In bytes the decomposed "é" sorts before "f"; as a character it sorts after it, and
  // equal to the precomposed one, which keeps its place after it.
  (void)move({f, precomposed, decomposed, capital});
  std::vector<std::string> named;
  for (const auto& text : logTexts()) {
    const auto left = text.find(" left ");
    // The path lies between " left " and the next ": ". The marker is six characters long, so the
    // path starts at left + 6 and its length is the position of the colon minus that start.
    if (left != std::string::npos) named.push_back(text.substr(left + 6, text.find(": ", left) - left - 6));
  }
  // By character, E is U+0045, f is U+0066 and é is U+00E9. The two spellings of é tie, and the
  // decomposed one comes first although the request listed it second: its first byte, 0x65, is
  // lower than 0xC3.
  EXPECT_EQ(named, (std::vector<std::string>{capital, f, decomposed, precomposed}));
}

// ---- Putting back -------------------------------------------------------------------------

TEST_F(TrashOperations, AMovedItemGoesBackToItsPlaceAndItsEntryIsForgotten) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  const auto moved = move({item});
  ASSERT_TRUE(moved.moved.contains(item));
  // Drops the move's own log lines, so the comparison below sees just what putting back wrote.
  sink->clear();
  EXPECT_EQ(putBack(moved.moved.at(item), item), std::nullopt);
  EXPECT_EQ(inodeOf(item), inode);
  EXPECT_FALSE(recorded(inode));
  // Putting back also passes through the staging folder; finding it empty shows that nothing was
  // left halfway.
  EXPECT_TRUE(std::filesystem::is_empty(data + "/Staging"));
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Put Back for account 501: done"});
}

TEST_F(TrashOperations, AnItemGoesBackOnlyToTheRecordedPathForTheAccountThatMovedIt) {
  const struct {
    const char* label;
    // Runs after the move and before putting back, with the path the item got in the Trash. Each
    // change leaves the ledger entry in place, so the refusal comes from the mismatch or obstacle
    // it creates.
    std::function<void(const std::string& inTrash)> before;
    std::uint32_t account;
    std::string trashPath;  // empty: where the move put it
    std::string destination;
    std::string message;
  } cases[] = {
      {"not an item of the caller's Trash", {}, kAnn, root / "elsewhere", applications + "/Example.app",
       sentence(HelperRefusal::notInTrash)},
      {"another account's entry",
       [this](const std::string& inTrash) { std::filesystem::rename(inTrash, trashOf(kBob) + "/Example.app"); },
       kBob, trashOf(kBob) + "/Example.app", applications + "/Example.app", sentence(HelperRefusal::notInRecord)},
      {"an edited destination", {}, kAnn, "", applications + "/Renamed.app", sentence(HelperRefusal::notInRecord)},
      {"a destination taken meanwhile", [this](const std::string&) { application("Example.app"); }, kAnn, "",
       applications + "/Example.app", sentence(PrivilegedPathPolicy::Rejection::alreadyExists)},
      {"a ledger that cannot be opened", [this](const std::string&) { ::chmod(data.c_str(), 0755); }, kAnn, "",
       applications + "/Example.app", sentence(HelperRefusal::cannotReadRecord)},
  };
  for (const auto& row : cases) {
    forgetEverything();
    user = kAnn;
    const std::string item = application("Example.app");
    const std::uint64_t inode = inodeOf(item);
    const std::string inTrash = move({item}).moved.at(item);
    if (row.before) row.before(inTrash);
    // The item is always moved as ann. Switching the account here lets one row ask as bob for an
    // item that now lies in his Trash but is recorded for her.
    user = row.account;
    sink->clear();
    const std::string trashPath = row.trashPath.empty() ? inTrash : row.trashPath;
    EXPECT_EQ(putBack(trashPath, row.destination), row.message) << row.label;
    EXPECT_EQ(logTexts(), std::vector<std::string>{"Put Back for account " + std::to_string(row.account) + " left " +
                                                   trashPath + ": " + row.message})
        << row.label;
    ::chmod(data.c_str(), 0700);
    // The folder's mode was set back to 0700 just before, so the ledger can be read again even
    // after the row that made it unusable. A refused request must keep the entry, or a later
    // correct one could not succeed.
    EXPECT_TRUE(recorded(inode)) << row.label;
    // Looks by inode, not by path: in the row with a taken destination something does stand at the
    // old path, but it is another item.
    EXPECT_EQ(placesOf(inode, applications).folder.size(), 0u) << row.label;
    std::filesystem::remove_all(item);
    for (const auto account : {kAnn, kBob}) {
      for (const auto& entry : std::filesystem::directory_iterator(trashOf(account))) {
        std::filesystem::remove_all(entry.path());
      }
    }
  }
}

TEST_F(TrashOperations, ADestinationTakenAtTheLastMomentSendsTheItemBackIntoTheTrash) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  const std::string inTrash = move({item}).moved.at(item);
  const std::uint64_t applicationsInode = inodeOf(applications);
  files->setRenameRule([&](const std::string& from, const std::string&, std::uint64_t folder) -> std::optional<int> {
    // Creates the obstacle as the staged item is about to enter the applications folder, after the
    // earlier check found the place free. Returning no error lets the real rename go ahead and
    // fail with EEXIST, which shows that it does not overwrite.
    if (isStaged(from) && folder == applicationsInode) application("Example.app");
    return std::nullopt;
  });
  EXPECT_EQ(putBack(inTrash, item), description(EEXIST));
  files->setRenameRule({});
  // The item is back under the very path it had in the Trash and still recorded, so the account
  // can try again.
  EXPECT_EQ(inodeOf(inTrash), inode);
  EXPECT_TRUE(recorded(inode));
}

// The account owns its Trash: it can swap the entry after the presence check, just before
// the rename into the staging folder. What arrives there is not the item the ledger
// recorded, so it goes back into the Trash and nothing reaches the recorded place.
TEST_F(TrashOperations, AnEntrySwappedInTheTrashJustBeforeStagingNeverReachesTheRecordedPlace) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  const std::string inTrash = move({item}).moved.at(item);
  const std::string aside = trashOf(kAnn) + "/Real.app";
  bool swapped = false;
  files->setRenameRule([&](const std::string& from, const std::string& to, std::uint64_t) -> std::optional<int> {
    // The flag limits the swap to the first rename into staging. The real item is set aside under
    // a new name, and the newcomer takes the old one just in time to be staged in its place.
    if (!swapped && from == "Example.app" && isStaged(to)) {
      swapped = true;
      std::filesystem::rename(inTrash, aside);
      application("Example.app", "Users/ann/.Trash");  // root's, as a real application would be
    }
    return std::nullopt;
  });
  EXPECT_EQ(putBack(inTrash, item), sentence(HelperRefusal::notInRecord));
  files->setRenameRule({});
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(std::filesystem::exists(item));
  EXPECT_TRUE(std::filesystem::exists(inTrash + "/Contents/PkgInfo"));  // the newcomer, back in the Trash
  // The real item is untouched where the account put it, and its entry stays, so it can still be
  // put back from there later.
  EXPECT_EQ(inodeOf(aside), inode);
  EXPECT_TRUE(recorded(inode));
  EXPECT_TRUE(std::filesystem::is_empty(data + "/Staging"));
}

TEST_F(TrashOperations, AnItemThatCanGoNeitherBackNorIntoTheTrashIsKeptAndSweptIntoTheTrash) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  const std::string inTrash = move({item}).moved.at(item);
  // Blocks both exits from the staging folder: the recorded place and the Trash. The item can then
  // only stay where it is, and the answer says the helper has it.
  files->setRenameRule([](const std::string& from, const std::string&, std::uint64_t) {
    return isStaged(from) ? std::optional(EIO) : std::nullopt;
  });
  EXPECT_EQ(putBack(inTrash, item), sentence(HelperRefusal::keptByTheHelper));
  files->setRenameRule({});
  EXPECT_EQ(placesOf(inode, applications).staging.size(), 1u);
  expectSound(inode, applications, "kept");
  sweep();
  // The name in the Trash was still free, so the sweep returns the item to the same path it had
  // before.
  EXPECT_EQ(inodeOf(inTrash), inode);
  expectSound(inode, applications, "swept");
}

TEST_F(TrashOperations, AnUnreadableLedgerIsSetAsideAndOnlyItsEntriesAreLost) {
  const std::string first = application("First.app");
  const std::string inTrash = move({first}).moved.at(first);
  // The file is replaced while its folder stays private, so the fault is in the content alone. The
  // answer is that the item is not in the record, unlike a folder with the wrong mode, which gives
  // a record that cannot be read.
  root.writeFile("private/var/db/com.quarnel.Vantle.Helper/moved.plist", "not a property list", 0600);
  EXPECT_EQ(putBack(inTrash, first), sentence(HelperRefusal::notInRecord));
  EXPECT_TRUE(std::filesystem::exists(inTrash));
  bool setAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    // The damaged file is renamed, not deleted, so its bytes remain available next to the new
    // ledger.
    setAside = setAside || entry.path().filename().string().starts_with("moved-damaged-");
  }
  EXPECT_TRUE(setAside);

  const std::string second = application("Second.app");
  const std::uint64_t inode = inodeOf(second);
  // A fresh ledger has taken the damaged one's place, so moving and putting back work again for
  // later items. The first item stays in the Trash, without an entry.
  const auto reply = move({second});
  ASSERT_TRUE(reply.moved.contains(second));
  EXPECT_EQ(putBack(reply.moved.at(second), second), std::nullopt);
  EXPECT_EQ(inodeOf(second), inode);
}

// ---- The maintenance requests ---------------------------------------------------------

TEST_F(TrashOperations, TheLedgerRequestWithoutADataFolderIsDone) {
  // A missing data folder means there is nothing to hand over, which counts as success, not as an
  // error.
  EXPECT_EQ(HelperOperations::moveLedgerToTrash(kAnn, 27, accountCheck(), policyFactory(), handOver()),
            std::nullopt);
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Its ledger to the Trash for account 501: done"});
}

TEST_F(TrashOperations, TheDataFolderGoesToTheTrashAfterItsKeptItemsWithItsEntriesGivenToTheAccount) {
  const std::string item = application("Example.app");
  const std::uint64_t inode = inodeOf(item);
  ASSERT_TRUE(move({item}).moved.contains(item));
  // bob's item, kept by an earlier request; and a name the folder must not take.
  const std::string kept = root.makeFolder("private/var/db/com.quarnel.Vantle.Helper/Staging/" +
                                           TrashMover::stagedName(kBob, "Kept.app"));
  // The staged name carries the account it was made for, which is how bob's item finds its way to
  // his Trash although ann makes the request.
  const std::uint64_t keptInode = inodeOf(kept);
  root.makeFolder("Users/ann/.Trash/com.quarnel.Vantle.Helper");

  EXPECT_EQ(HelperOperations::moveLedgerToTrash(kAnn, 27, accountCheck(), policyFactory(), handOver()),
            std::nullopt);
  EXPECT_EQ(inodeOf(trashOf(kBob) + "/Kept.app"), keptInode);
  EXPECT_FALSE(std::filesystem::exists(data));
  // The plain name is taken in the Trash, so the folder gets a number like any other item. It goes
  // before the last dot, because the final part of the name is treated as an extension.
  const std::string moved = trashOf(kAnn) + "/com.quarnel.Vantle 2.Helper";
  struct stat status {};
  // Uses lstat, so a link would be checked itself rather than what it points to. The folder, the
  // ledger and the staging folder must all belong to the account, or it could not open or delete
  // what is now in its own Trash.
  for (const std::string& path : {moved, moved + "/moved.plist", moved + "/Staging"}) {
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_uid, kAnn) << path;
  }
  std::ifstream file(moved + "/moved.plist", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Decoding the file from its new place shows that the ledger was carried over intact, with the
  // one entry for ann's item.
  const auto entries = LedgerFile::decode(bytes);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().identity.inode, inode);

  // The next ledger starts a new data folder.
  const std::string next = application("Next.app");
  EXPECT_TRUE(move({next}).moved.contains(next));
  EXPECT_TRUE(recorded(inodeOf(trashOf(kAnn) + "/Next.app")));
}

// A kept item whose account has no usable Trash stays in the staging folder after the
// retry: the data folder stays too, or the item would travel into this account's Trash,
// beyond put back by its own account.
TEST_F(TrashOperations, TheDataFolderStaysWhileItsStagingFolderKeepsAnotherAccountsItem) {
  const std::string item = application("Example.app");
  ASSERT_TRUE(move({item}).moved.contains(item));
  const std::string kept = root.makeFolder("private/var/db/com.quarnel.Vantle.Helper/Staging/" +
                                           TrashMover::stagedName(503, "Kept.app"));
  sink->clear();
  EXPECT_EQ(HelperOperations::moveLedgerToTrash(kAnn, 27, accountCheck(), policyFactory(), handOver()),
            description(EBUSY));
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Its ledger to the Trash for account 501: refused. " +
                                                 description(EBUSY)});
  EXPECT_TRUE(std::filesystem::exists(kept));
  struct stat status {};
  ASSERT_EQ(::lstat(data.c_str(), &status), 0);
  // Still owned by root: the refusal comes before any ownership is given away, so the folder keeps
  // working as the helper's private one.
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_FALSE(std::filesystem::exists(trashOf(kAnn) + "/com.quarnel.Vantle.Helper"));

  // Once it is gone, the hand-over goes ahead.
  std::filesystem::remove(kept);
  EXPECT_EQ(HelperOperations::moveLedgerToTrash(kAnn, 27, accountCheck(), policyFactory(), handOver()),
            std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(trashOf(kAnn) + "/com.quarnel.Vantle.Helper/moved.plist"));
}

TEST_F(TrashOperations, ADataFolderThatIsNotPrivateStaysWhereItIs) {
  // The same wrong mode that makes the ledger unusable for moves also stops the hand-over. Nothing
  // is changed or moved, and the error is reported as EPERM.
  root.makeFolder("private/var/db/com.quarnel.Vantle.Helper", 0755);
  EXPECT_EQ(HelperOperations::moveLedgerToTrash(kAnn, 27, accountCheck(), policyFactory(), handOver()),
            description(EPERM));
  EXPECT_TRUE(std::filesystem::exists(data));
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Its ledger to the Trash for account 501: refused. " +
                                                 description(EPERM)});
}

// An existing Trash is simply accepted. After it has been removed, the home here is not on another
// volume, so the request is refused and must not create the folder itself.
TEST_F(TrashOperations, MakingTheTrashMakesAVolumeTrashOnlyForAHomeOnAnotherVolume) {
  EXPECT_EQ(HelperOperations::makeTrash(kAnn, 27, {}, accountCheck(), policyFactory()), std::nullopt);
  std::filesystem::remove_all(trashOf(kAnn));
  EXPECT_EQ(HelperOperations::makeTrash(kAnn, 27, {}, accountCheck(), policyFactory()),
            sentence(HelperRefusal::noTrash));
  EXPECT_FALSE(std::filesystem::exists(trashOf(kAnn)));
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"Make its Trash for account 501: done",
                                                  "Make its Trash for account 501: " +
                                                      refusedLogText(HelperRefusal::noTrash)}));
}

// ---- A move killed at any moment --------------------------------------------------------

// The pattern of the ledger's killed-writer test: a child process runs the request and is
// killed with SIGKILL at moments spread over how long the request takes. After each kill
// every item is in its folder, in the Trash with its ledger entry, or in the staging folder
// with its ledger entry; the next sweep then takes the kept ones into the Trash.
TEST_F(TrashOperations, AMoveKilledAtAnyMomentLosesAndDuplicatesNoItem) {
  constexpr int kItems = 100;
  constexpr int kRounds = 16;
  // Returns to the same starting point for each run: no records, both folders empty, and a hundred
  // new items. New items also get fresh inodes to follow, so they are read again in each round.
  const auto freshItems = [this] {
    forgetEverything();
    for (const std::string& folder : {applications, trashOf(kAnn)}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
    }
    std::vector<std::string> items;
    for (int i = 0; i < kItems; ++i) items.push_back(application("App " + std::to_string(i) + ".app"));
    return items;
  };

  // A first run pays for what a process does once; the second, timed, shows how long the
  // whole request takes.
  auto items = freshItems();
  ASSERT_EQ(move(items).moved.size(), static_cast<std::size_t>(kItems));
  items = freshItems();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(move(items).moved.size(), static_cast<std::size_t>(kItems));
  const auto whole = std::chrono::steady_clock::now() - started;

  // The fixed seed gives the same series of small offsets in each run; the kill moments still vary
  // with the measured time.
  std::mt19937 random(2718);
  int cut = 0;
  int split = 0;  // rounds that ended with some items moved and some not
  for (int round = 0; round < kRounds; ++round) {
    items = freshItems();
    std::vector<std::uint64_t> inodes;
    for (const auto& item : items) inodes.push_back(inodeOf(item));
    // The child announces each staging rename before it makes it.
    const auto pause = whole * (round + 1) / kRounds + std::chrono::microseconds(random() % 1000);
    const auto killed = testing::killDuring(
        [&](int progress) {
          HelperOperations::MoveSeams announced;
          announced.stagingRename = [progress](const OpenItem& item, const std::string& name,
                                               const DirectoryHandle& target) {
            // One byte per rename lets the parent count how far the child has got. If the pipe
            // fails, the child leaves through _exit, which skips exit handlers and destructors
            // inherited from the test process.
            if (::write(progress, "r", 1) != 1) ::_exit(2);
            return TrashMover::exclusiveRename(item, name, target);
          };
          (void)move(items, announced);
          return true;
        },
        [&](int progress) {
          if (round % 2 != 0) {
            // Odd rounds at moments spread over the whole request.
            std::this_thread::sleep_for(pause);
          } else {
            // Even ones among the renames, after the n-th began.
            const int renames = 1 + round * kItems / kRounds;
            char announcement = 0;
            // Waits for 1 + round * 100 / 16 announcements in integer arithmetic: 1 in round 0, 13
            // in round 2 and 88 in round 14. A read that returns 0 means the child has closed its
            // end, so the loop also stops when the request finishes early.
            for (int seen = 0; seen < renames && ::read(progress, &announcement, 1) == 1;) ++seen;
          }
        });
    if (killed.cut) ++cut;

    const std::string label = "round " + std::to_string(round);
    const auto inFolder = testing::inodesIn(applications);
    const auto inTrash = testing::inodesIn(trashOf(kAnn));
    const auto kept = testing::inodesIn(data + "/Staging");
    const auto entries = recordedInodes();
    // Counts rounds in which the kill fell among the moves: some items had left their folder and
    // some had not.
    if (!inFolder.empty() && inFolder.size() < inodes.size()) ++split;
    for (const auto inode : inodes) {
      ASSERT_EQ(inFolder.count(inode) + inTrash.count(inode) + kept.count(inode), 1u) << label;
      // Nothing is asked of the ledger for an item still in its folder, so a kill between
      // recording an item and renaming it is accepted here. An item that has left without a record
      // is not.
      if (inFolder.contains(inode)) continue;
      ASSERT_EQ(entries.count(inode), 1u) << label << ": in the Trash or kept without one ledger entry";
    }
    sweep();
    const auto nowInFolder = testing::inodesIn(applications);
    const auto nowInTrash = testing::inodesIn(trashOf(kAnn));
    EXPECT_TRUE(testing::inodesIn(data + "/Staging").empty()) << label << ": the sweep left a kept item";
    for (const auto inode : inodes) {
      ASSERT_EQ(nowInFolder.count(inode) + nowInTrash.count(inode), 1u) << label;
      // The sweep may finish moves but not start them: an item is in the Trash afterwards exactly
      // when it was there or in staging before. Items still in their folder stay there.
      ASSERT_EQ(nowInTrash.contains(inode), inTrash.contains(inode) || kept.contains(inode)) << label;
    }
  }
  // Kills land inside the request, some among its moves.
  EXPECT_GE(cut, kRounds / 4);
  // If no kill had fallen among the moves, the checks above would have seen only untouched or
  // finished requests and shown little.
  EXPECT_GT(split, 0);
}
}  // namespace
}  // namespace vantle
