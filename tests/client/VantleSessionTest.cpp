/*
 * Runs parsed command lines through VantleSession::run against a real record file in a temporary
 * folder and a scripted helper. After a run the tests compare the output, the requests the helper
 * received and what the record then holds. The usual order is to build a Fixture, seed it with
 * keep, script the helper's answer and call run. Seeding and run share one record object, so
 * reading it afterwards shows what the session wrote.
 */
#include "client/VantleSession.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "privileged/service/VantleHelperProtocol.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using MoveRecord::Entry;
using platform::PropertyList;
using Array = PropertyList::Array;
using Entries = std::vector<Entry>;
using Words = std::vector<std::string_view>;
namespace Protocol = VantleHelperProtocol;

// A helper that answers every request with one answer and keeps what it was asked.
struct FakeHelper {
  // An empty array is the reply that the put-back tests see reported as success; a string in it
  // turns the outcome into refused.
  VantleSession::Answer answer = Array{};
  std::vector<VantleCommand::Invocation> asked;
  // The lambda captures this, so the helper must stay in place while the callback is in use. The
  // answer is read at call time, not when ask is called.
  VantleSession::Ask ask() {
    return [this](const VantleCommand::Invocation& request) {
      asked.push_back(request);
      return answer;
    };
  }
};

// A Trash with items in it and the client's record of them.
struct Fixture {
  // Must stay the first member: the initializers of trash and record use it, and members are
  // initialized in the order they are declared.
  testing::TemporaryFolder temporary;
  std::string trash = temporary.makeFolder("Trash", 0700);
  // Held as an expected so that a test can swap in an error, which is how an account without a
  // place for its state is played.
  std::expected<MoveRecordFile, std::string> record =
      MoveRecordFile(platform::linuxFileSystem(), temporary / "state", ::geteuid());
  FakeHelper helper;

  // Makes the record hold exactly these entries, dropping whatever it held before, and puts a
  // small file in the Trash for each one located there. A test deletes such a file afterwards to
  // make an entry outdated.
  void keep(const Entries& entries) {
    for (const auto& entry : entries) {
      // writeFile takes a path relative to the temporary folder, so the root and its slash are cut
      // off: with root /tmp/x, /tmp/x/Trash/a becomes Trash/a.
      if (entry.trash.starts_with(trash)) temporary.writeFile(entry.trash.substr(temporary.path().size() + 1), "x");
    }
    ASSERT_TRUE(record->update([&](Entries) { return entries; }));
  }
  VantleCommand::Output run(Words words, const std::string& workingFolder = "/") {
    const auto invocation = VantleCommand::parse(words);
    EXPECT_TRUE(invocation);
    // The 1000 is the current time handed to the session, in seconds since 1970, so newly recorded
    // items carry exactly that value.
    return VantleSession::run(*invocation, record, helper.ask(), 1000, workingFolder);
  }
};

TEST(VantleSessionTest, ListShowsWhatIsStillInTheTrashAndForgetsTheRest) {
  Fixture f;
  const Entries entries{{"/a", f.trash + "/a", 1}, {"/b", f.trash + "/b", 2}, {"/c", f.trash + "/c", 3}};
  f.keep(entries);
  // Deleted behind the record's back, so only a look at the disk can tell the session that this
  // entry is outdated.
  std::filesystem::remove(f.trash + "/b");

  const auto output = f.run({"list"});
  EXPECT_EQ(output.status, VantleCommand::succeeded);
  EXPECT_EQ(output.text, "/a\t" + f.trash + "/a\t1970-01-01T00:00:01Z\n/c\t" + f.trash + "/c\t1970-01-01T00:00:03Z\n");
  EXPECT_EQ(f.record->read(), (Entries{entries[0], entries[2]})) << "the record is pruned too";
  EXPECT_TRUE(f.helper.asked.empty()) << "list never asks the helper";
}

TEST(VantleSessionTest, PutBackFindsTheOtherHalfInTheRecordAndForgetsTheItemOnceDone) {
  const struct {
    const char* label;
    Words words;
    std::string workingFolder;
    // The last entry, index 2, has both the highest time and the final position, so it is the one
    // --last has to pick.
    std::size_t entry;  // which of the entries below is asked for
  } cases[] = {
      {"by its original path", {"put-back", "/Applications/A.app"}, "/", 0},
      {"by its original path with a trailing slash", {"put-back", "/Applications/A.app/"}, "/", 0},
      {"by its Trash path", {"put-back", "TRASH/b"}, "/", 1},
      {"by a path relative to the working folder", {"put-back", "A.app"}, "/Applications", 0},
      {"the last moved", {"put-back", "--last"}, "/", 2},
  };
  for (const auto& row : cases) {
    // Each row needs a fresh fixture, because a successful put back removes its item from the
    // record.
    Fixture f;
    const Entries entries{{"/Applications/A.app", f.trash + "/A.app", 1}, {"/b", f.trash + "/b", 2},
                          {"/c", f.trash + "/c", 3}};
    f.keep(entries);
    std::string path(row.words[1]);
    // The table is built before the temporary folder exists, so TRASH stands in for its path and
    // is replaced here. The path string has to outlive the run, since Words only holds views into
    // it.
    if (path.starts_with("TRASH")) path.replace(0, 5, f.trash);
    const auto output = f.run({"put-back", path}, row.workingFolder);
    EXPECT_EQ(output.status, VantleCommand::succeeded) << row.label << ": " << output.text;
    ASSERT_EQ(f.helper.asked.size(), 1u) << row.label;
    const Entry& wanted = entries[row.entry];
    EXPECT_EQ(f.helper.asked[0].selector, Protocol::restoreItem) << row.label;
    // Whichever single path the user typed, the request carries both, the Trash path before the
    // original one.
    EXPECT_EQ(f.helper.asked[0].arguments, (Array{27, PropertyList::Data{}, wanted.trash, wanted.path})) << row.label;
    Entries left = entries;
    std::erase(left, wanted);
    EXPECT_EQ(f.record->read(), left) << row.label;
  }
}

TEST(VantleSessionTest, APutBackTheHelperRefusedKeepsTheItemInTheRecord) {
  Fixture f;
  const Entries entries{{"/a", f.trash + "/a", 1}};
  f.keep(entries);
  // The helper was reached and said no. The item is then still in the Trash, so losing its entry
  // would leave put-back unable to find it by name.
  f.helper.answer = Array{"The item isn\u2019t in the record."};
  const auto output = f.run({"put-back", "/a"});
  EXPECT_EQ(output.status, VantleCommand::refused);
  EXPECT_EQ(f.record->read(), entries);
}

TEST(VantleSessionTest, APutBackTheRecordCannotNameAsksNothingOfTheHelper) {
  const struct {
    const char* label;
    Words words;
    bool recordUnreadable;
  } cases[] = {
      {"a path it does not hold", {"put-back", "/z"}, false},
      {"a path gone from the Trash", {"put-back", "/gone"}, false},
      {"the last, with nothing left", {"put-back", "--last"}, false},
      {"a record that cannot be read", {"put-back", "/a"}, true},
  };
  for (const auto& row : cases) {
    Fixture f;
    if (!row.recordUnreadable) {
      f.keep({{"/a", f.trash + "/a", 1}, {"/gone", f.trash + "/gone", 2}});
      // The entry stays in the record while its file is gone, so the lookup has to treat it as
      // absent. For --last the other file goes too, otherwise /a would still qualify.
      std::filesystem::remove(f.trash + "/gone");
      if (row.words[1] == "--last") std::filesystem::remove(f.trash + "/a");
    } else {
      f.temporary.makeFolder("state/vantle", 0700);
      // A lone brace is incomplete JSON, written directly to the place under state where the
      // record is read from.
      f.temporary.writeFile("state/vantle/moved.json", "{", 0600);
    }
    const auto output = f.run(row.words);
    EXPECT_EQ(output.status, VantleCommand::unrecorded) << row.label;
    // Compares two booleans: the phrase has to appear for the unreadable record and must not
    // appear when the item is merely not found.
    EXPECT_EQ(output.text.find("is not a record") != std::string::npos, row.recordUnreadable) << row.label;
    EXPECT_TRUE(output.text.starts_with("vantle: ")) << row.label << ": " << output.text;
    EXPECT_TRUE(f.helper.asked.empty()) << row.label;
  }
}

TEST(VantleSessionTest, WhatTheHelperMovedIsRecordedWithItsTime) {
  Fixture f;
  f.keep({{"/old", f.trash + "/old", 1}});
  // The first dictionary maps original paths to Trash paths for what was moved, the second maps
  // refused paths to reasons. One refusal makes the whole run refused, yet the two successful
  // moves must still be recorded.
  f.helper.answer = Array{PropertyList::Dictionary{{"/a", f.trash + "/a"}, {"/b", f.trash + "/b"}},
                          PropertyList::Dictionary{{"/c", "It holds something nothing could bring back."}}};
  const auto output = f.run({"trash", "/a", "/b", "/c"});
  EXPECT_EQ(output.status, VantleCommand::refused);
  EXPECT_EQ(output.warning, "");
  EXPECT_EQ(f.record->read(),
            (Entries{{"/old", f.trash + "/old", 1}, {"/a", f.trash + "/a", 1000}, {"/b", f.trash + "/b", 1000}}));
}

TEST(VantleSessionTest, ARecordThatCannotBeKeptWarnsButLeavesTheHelpersAnswerAlone) {
  const Array moved{PropertyList::Dictionary{{"/a", "/t/a"}}, PropertyList::Dictionary{}};
  // A warning is due only when the helper did something the record should reflect. A refusal, a
  // move of nothing and the version leave nothing to write, so they stay silent. The put back
  // names both paths and thus reaches the helper without a lookup.
  const struct {
    const char* label;
    Words words;
    Array answer;
    int status;
    bool warns;
  } cases[] = {
      {"a move", {"trash", "/a"}, moved, VantleCommand::succeeded, true},
      {"a move that moved nothing", {"trash", "/a"},
       {PropertyList::Dictionary{}, PropertyList::Dictionary{{"/a", "no"}}}, VantleCommand::refused, false},
      {"a put back with both paths", {"put-back", "/t/a", "/a"}, {}, VantleCommand::succeeded, true},
      {"a refused put back", {"put-back", "/t/a", "/a"}, {"no"}, VantleCommand::refused, false},
      {"the version", {"version"}, {27}, VantleCommand::succeeded, false},
  };
  for (const auto& row : cases) {
    for (const bool placeUnknown : {false, true}) {
      Fixture f;
      // A plain file occupies the name of the state folder, so the record cannot be written below
      // it. The second pass covers the other failure, where no place for the record is known at
      // all.
      f.temporary.writeFile("state", "a file where the state folder should be");
      if (placeUnknown) f.record = std::unexpected("no home");
      f.helper.answer = row.answer;
      const auto output = f.run(row.words);
      EXPECT_EQ(output.status, row.status) << row.label;
      EXPECT_EQ(!output.warning.empty(), row.warns) << row.label << ": " << output.warning;
      if (row.warns) {
        EXPECT_TRUE(output.warning.starts_with("vantle: done, but ")) << row.label;
      }
    }
  }
}

TEST(VantleSessionTest, HelpAndAListWithoutARecordPlaceAnswerAlone) {
  Fixture f;
  const auto help = f.run({"--help"});
  EXPECT_EQ(help.status, VantleCommand::succeeded);
  EXPECT_TRUE(help.text.starts_with("usage: vantle")) << help.text;
  EXPECT_NE(help.text.find("exit status"), std::string::npos);

  // The same text has to come back as the JSON error, which shows that the reason is passed on
  // rather than replaced by a general one.
  f.record = std::unexpected("cannot tell where this account keeps its state");
  EXPECT_EQ(f.run({"--json", "list"}),
            (VantleCommand::Output{"{\n  \"error\": \"cannot tell where this account keeps its state\"\n}\n",
                                   VantleCommand::unrecorded}));
  EXPECT_TRUE(f.helper.asked.empty());
}

TEST(VantleSessionTest, AHelperOutOfReachChangesNoRecord) {
  Fixture f;
  f.keep({{"/a", f.trash + "/a", 1}});
  // An unexpected value means that no answer came, unlike an array with a message, which is a
  // refusal. The status is therefore failed, and the entry has to stay because nothing was put
  // back.
  f.helper.answer = std::unexpected("cannot reach the helper at /s: No such file or directory");
  const auto output = f.run({"put-back", "--last"});
  EXPECT_EQ(output.status, VantleCommand::failed);
  EXPECT_EQ(output.text, "vantle: cannot reach the helper at /s: No such file or directory\n");
  EXPECT_EQ(f.record->read()->size(), 1u);
}

}  // namespace
}  // namespace vantle
