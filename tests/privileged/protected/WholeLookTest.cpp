/*
 * Checks that one look shared by many walks counts a folder's entries once, reports how a walk
 * ended, and keeps an answer only when no stop came while it was made. The fixture lays out a
 * small real folder tree, and Counted gives the look a stop flag to ask and a total to add to.
 * Tests walk the look directly, or bind it to the thread, which is how cachedLook comes to use it.
 * The file system is an argument of the walk, so the fault tests pass in one that fails on demand.
 */
#include "privileged/protected/WholeLook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/privileged/protected/FindingPrinter.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using platform::Follow;
using ProtectedData::Finding;
using ProtectedData::LookEntry;
using ProtectedData::WalkEnd;
using ProtectedData::WholeLook;
using Call = testing::FaultyFileSystem::Call;

const std::shared_ptr<platform::FileSystem>& fs() { return platform::linuxFileSystem(); }

// A whole look that counts the entries it is told about, and stops when asked to.
struct Counted {
  // Declared before look, as is entries: members are built in order and destroyed in reverse, so
  // both atomics outlive the look whose callbacks use them.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> entries{0};
  // Both callbacks capture this, so a Counted has to stay where it was built for as long as its
  // look is in use.
  WholeLook::Pointer look = WholeLook::make([this] { return stop.load(); },
                                            [this](std::int64_t n) { entries.fetch_add(n); });
};

// Walks path to its natural end, checks how the walk ended, and returns the names sorted, so that
// no test depends on the order in which the file system lists a folder.
std::vector<std::string> walked(WholeLook& look, const std::string& path, Follow follow, WalkEnd expected) {
  std::vector<std::string> names;
  const WalkEnd end = look.walk(fs(), path, follow, [&](const LookEntry& entry) {
    names.push_back(entry.name);
    return true;
  });
  EXPECT_EQ(end, expected) << path;
  std::sort(names.begin(), names.end());
  return names;
}

// Caches holds three entries, a, b and one with an odd name; the totals of 3 in the tests below
// rest on this. The link alias gives the same folder a second path.
class WholeLookTest : public ::testing::Test {
 protected:
  WholeLookTest() {
    folder_.makeFolder("Caches/b");
    folder_.writeFile("Caches/a", "");
    // The byte FF can't occur in valid UTF-8, yet Linux allows it in a file name.
    folder_.writeFile("Caches/c\xFF", "");
    folder_.writeFile("file", "x");
    folder_.makeLink("alias", folder_ / "Caches");
  }
  testing::TemporaryFolder folder_;
};

TEST_F(WholeLookTest, CurrentIsBoundPerThreadAndRestored) {
  EXPECT_EQ(WholeLook::current(), nullptr);
  Counted outer;
  Counted inner;
  {
    const WholeLook::Binding binding(outer.look);
    EXPECT_EQ(WholeLook::current(), outer.look);
    {
      const WholeLook::Binding nested(inner.look);
      EXPECT_EQ(WholeLook::current(), inner.look);
    }
    EXPECT_EQ(WholeLook::current(), outer.look);
    // Starts out non-null, so finding nullptr afterwards proves that the thread really stored its
    // own, unbound value.
    WholeLook::Pointer seenElsewhere = outer.look;
    std::thread([&] { seenElsewhere = WholeLook::current(); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
  }
  EXPECT_EQ(WholeLook::current(), nullptr);
}

TEST_F(WholeLookTest, WalksHandOutEveryEntryOrNoneWhereNothingIsThere) {
  Counted counted;
  WholeLook& look = *counted.look;
  // The invalid byte FF in the third name is handed out as EF BF BD, the UTF-8 form of the
  // replacement character U+FFFD.
  const std::vector<std::string> caches{"a", "b", "c\xEF\xBF\xBD"};
  EXPECT_EQ(walked(look, folder_ / "Caches", Follow::no, WalkEnd::completed), caches);
  EXPECT_EQ(walked(look, folder_ / "alias", Follow::yes, WalkEnd::completed), caches);
  // An unfollowed link, a plain file and a missing path all count as completed walks with no
  // entries, not as unreadable ones.
  EXPECT_TRUE(walked(look, folder_ / "alias", Follow::no, WalkEnd::completed).empty());
  EXPECT_TRUE(walked(look, folder_ / "file", Follow::yes, WalkEnd::completed).empty());
  EXPECT_TRUE(walked(look, folder_ / "missing", Follow::no, WalkEnd::completed).empty());
  // Going below a plain file fails with a different error (ENOTDIR) than a missing name does
  // (ENOENT), but the walk must treat both as nothing there.
  EXPECT_TRUE(walked(look, folder_ / "file/below", Follow::no, WalkEnd::completed).empty());
  EXPECT_TRUE(walked(look, folder_ / "missing/below", Follow::no, WalkEnd::completed).empty());
  // The same folder, reached three times: counted once.
  EXPECT_EQ(counted.entries, 3);
  EXPECT_EQ(look.stops, 0);
}

TEST_F(WholeLookTest, AFolderThatCannotBeReadIsUnreadable) {
  auto faulty = std::make_shared<testing::FaultyFileSystem>();
  Counted counted;
  // Three calls are made to fail in turn: listing the folder, reading its status and resolving its
  // real path. Healing in between keeps a single fault active, so each result can be put down to
  // one call.
  faulty->fail(Call::listFolder, EACCES, "Caches");
  EXPECT_EQ(counted.look->walk(faulty, folder_ / "Caches", Follow::no, [](const LookEntry&) { return true; }),
            WalkEnd::unreadable);
  faulty->healAll();
  faulty->fail(Call::statusAt, EIO, "Caches");
  EXPECT_EQ(counted.look->walk(faulty, folder_ / "Caches", Follow::no, [](const LookEntry&) { return true; }),
            WalkEnd::unreadable);
  faulty->healAll();
  faulty->fail(Call::realPath, EACCES);
  EXPECT_EQ(counted.look->walk(faulty, folder_ / "Caches", Follow::no, [](const LookEntry&) { return true; }),
            WalkEnd::unreadable);
  EXPECT_EQ(counted.entries, 0);
}

TEST_F(WholeLookTest, AWalkEndsWhenItsCallerHasItsAnswer) {
  Counted counted;
  int seen = 0;
  // The first entry gives 1 < 2 and the walk goes on; the second gives 2 < 2, which is false and
  // ends it before the third. Ending this way is completed, not stopped.
  EXPECT_EQ(counted.look->walk(fs(), folder_ / "Caches", Follow::no, [&](const LookEntry&) { return ++seen < 2; }),
            WalkEnd::completed);
  EXPECT_EQ(seen, 2);
}

TEST_F(WholeLookTest, AStoppedLookEndsEveryWalkAtOnce) {
  Counted counted;
  counted.stop = true;
  int seen = 0;
  const auto count = [&](const LookEntry&) {
    ++seen;
    return true;
  };
  // No fault is set here; this file system serves to count the calls made to it.
  const auto files = std::make_shared<testing::FaultyFileSystem>();
  EXPECT_EQ(counted.look->walk(files, folder_ / "Caches", Follow::no, count), WalkEnd::stopped);
  EXPECT_EQ(counted.look->walk(files, folder_ / "Caches/b", Follow::no, count), WalkEnd::stopped);
  EXPECT_EQ(seen, 0);
  // Each walk that was cut short adds one, so two folders give 2.
  EXPECT_EQ(counted.look->stops, 2);
  EXPECT_EQ(files->calls(Call::listFolder), 0) << "a stopped walk still read its folder";
  // Nothing to read is no walk to stop.
  EXPECT_EQ(counted.look->walk(fs(), folder_ / "missing", Follow::no, count), WalkEnd::completed);
  EXPECT_EQ(counted.look->stops, 2);
}

TEST_F(WholeLookTest, AStopTakesEffectAfterTheEntryInHand) {
  Counted counted;
  int seen = 0;
  EXPECT_EQ(counted.look->walk(fs(), folder_ / "Caches", Follow::no,
                               [&](const LookEntry&) {
                                 // Becomes true at the second entry. The callback still returns
                                 // true, so the end can only come from the stop flag and not from
                                 // the caller having its answer.
                                 counted.stop = ++seen == 2;
                                 return true;
                               }),
            WalkEnd::stopped);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(counted.look->stops, 1);
  // The folder counts as counted: a later walk counts none of its entries again.
  EXPECT_EQ(counted.entries, 2);
}

TEST_F(WholeLookTest, CachedLooksAskOncePerFolderReachedAnyWay) {
  Counted counted;
  int evaluations = 0;
  // Counts how often an answer is really worked out. It returns notKnown, which shows that even
  // this finding is kept once a look is bound.
  const auto evaluate = [&](std::string_view) {
    ++evaluations;
    return Finding::notKnown;
  };
  // Without a whole look, nothing is kept.
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches/b", evaluate), Finding::notKnown);
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches/b", evaluate), Finding::notKnown);
  EXPECT_EQ(evaluations, 2);

  const WholeLook::Binding binding(counted.look);
  // Starts again from zero, leaving out the two evaluations made before the look was bound.
  evaluations = 0;
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches/b", evaluate), Finding::notKnown);
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "alias/b", evaluate), Finding::notKnown);
  // A link in the middle of the path, a doubled slash and a trailing slash all lead to the folder
  // already answered for, so the count stays at 1.
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches//b/", evaluate), Finding::notKnown);
  EXPECT_EQ(evaluations, 1);
  // Another look at the same folder has its own answer.
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "library", folder_ / "Caches/b", evaluate), Finding::notKnown);
  EXPECT_EQ(evaluations, 2);
  // One answer for "work" and one for "library", both about the same folder.
  EXPECT_EQ(counted.look->answerCount(), 2u);
  // The link itself is another item than the folder it leads to.
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "alias", evaluate), Finding::notKnown);
  EXPECT_EQ(evaluations, 3);
}

TEST_F(WholeLookTest, APathThatDoesNotExistIsEvaluatedEveryTime) {
  Counted counted;
  const WholeLook::Binding binding(counted.look);
  int evaluations = 0;
  const auto evaluate = [&](std::string_view) {
    ++evaluations;
    // A definite finding, so it is the missing path and not the kind of answer that prevents
    // keeping it.
    return Finding::found;
  };
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "missing", evaluate), Finding::found);
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "missing", evaluate), Finding::found);
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(counted.look->answerCount(), 0u);
}

TEST_F(WholeLookTest, AnAnswerAStopMayHaveCutShortIsNotKept) {
  Counted counted;
  const WholeLook::Binding binding(counted.look);
  // A stop anywhere in the whole look while the answer is made, even in another folder.
  const auto evaluate = [&](std::string_view) {
    counted.stop = true;
    const WalkEnd end = counted.look->walk(fs(), folder_ / "Caches", Follow::no, [](const LookEntry&) { return true; });
    // The flag is false again before the answer is returned, so asking it then would not reveal
    // the stop. What remains is look.stops, which went from 0 to 1 during the evaluation.
    counted.stop = false;
    return end == WalkEnd::stopped ? Finding::tooMany : Finding::nothing;
  };
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches/b", evaluate), Finding::tooMany);
  EXPECT_EQ(counted.look->stops, 1);
  EXPECT_EQ(counted.look->answerCount(), 0u);
  // A different evaluation with a different result: had tooMany been kept, it would come back here
  // instead of nothing.
  EXPECT_EQ(ProtectedData::cachedLook(fs(), "work", folder_ / "Caches/b",
                                      [](std::string_view) { return Finding::nothing; }),
            Finding::nothing);
  EXPECT_EQ(counted.look->answerCount(), 1u);
}

TEST_F(WholeLookTest, ThreadsSharingALookCountEachEntryOnce) {
  // The files go into b, so Caches itself still has three entries while b has 50.
  for (int i = 0; i < 50; ++i) folder_.writeFile("Caches/b/" + std::to_string(i), "");
  Counted counted;
  std::vector<std::thread> threads;
  std::atomic<int> handed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The binding is per thread, so each thread has to bind the shared look for itself.
      const WholeLook::Binding binding(counted.look);
      for (const char* path : {"Caches", "alias/b", "Caches/b", "alias"}) {
        (void)WholeLook::current()->walk(fs(), folder_ / path, Follow::yes, [&](const LookEntry&) {
          ++handed;
          return true;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each of the 4 threads is handed 3 + 50 + 50 + 3 = 106 entries, 424 in all, while the shared
  // look counts its two folders once, giving 53.
  EXPECT_EQ(handed, 4 * (3 + 50 + 50 + 3));
  EXPECT_EQ(counted.entries, 3 + 50);
}

}  // namespace
}  // namespace vantle
