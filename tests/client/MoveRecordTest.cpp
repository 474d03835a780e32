/*
 * Checks the functions that work on the record's entries as plain values: turning them into JSON
 * and back, adding, removing and finding them, and writing their times as text. No file is touched
 * here. Entries are kept oldest first, an order that adding preserves and that finding relies on
 * when two entries share an original path.
 */
#include "client/MoveRecord.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using MoveRecord::Entry;
using platform::PropertyList;
using Entries = std::vector<Entry>;

// The third entry gathers what is hard to encode: a tab, a newline, quotes, an accented letter and
// a negative time.
const Entries three{
    {"/Applications/A.app", "/Users/ann/.Trash/A.app", 1765929600},
    {"/Users/ann/Library/Application Support/com.example.b", "/Users/ann/.Trash/com.example.b", 1765929601},
    {"/Users/ann/Library/Caches/Café\tTab\nLine \"quoted\"", "/Users/ann/.Trash/Café\tTab\nLine \"quoted\" 2",
     -1},
};

TEST(MoveRecordTest, EntriesComeBackFromTheFileFormAsTheyWent) {
  const struct {
    const char* label;
    Entries entries;
  } cases[] = {
      {"none", {}},
      {"one", {three[0]}},
      {"paths with tabs, newlines, quotes and accents, a time before 1970", three},
  };
  for (const auto& row : cases) {
    const auto decoded = MoveRecord::decode(MoveRecord::encode(row.entries));
    ASSERT_TRUE(decoded) << row.label << ": " << decoded.error();
    EXPECT_EQ(*decoded, row.entries) << row.label;
  }
}

// Unknown keys are ignored, but the version must be the number 1 and each entry needs two absolute
// paths and a whole-number time. One bad entry rejects the whole record; it is not skipped.
TEST(MoveRecordTest, OnlyAWholeRecordOfTheKnownFormIsRead) {
  const struct {
    const char* label;
    std::string bytes;
    size_t entries;
  } accepted[] = {
      {"no entries", R"({"version": 1, "moved": []})", 0},
      {"keys it does not know",
       R"({"version": 1, "moved": [{"path": "/a", "trash": "/t/a", "time": 5, "x": 1}], "y": 2})", 1},
  };
  for (const auto& row : accepted) {
    const auto decoded = MoveRecord::decode(row.bytes);
    ASSERT_TRUE(decoded) << row.label << ": " << decoded.error();
    EXPECT_EQ(decoded->size(), row.entries) << row.label;
  }
  // The last row opens 100000 arrays: a parser that recursed without a limit would run out of
  // stack, so a depth limit has to turn it into an ordinary error.
  const struct {
    const char* label;
    std::string bytes;
  } rejected[] = {
      {"nothing", ""},
      {"not JSON", "moved"},
      {"an array at the top", "[]"},
      {"no version", R"({"moved": []})"},
      {"a version as text", R"({"version": "1", "moved": []})"},
      {"a newer version", R"({"version": 2, "moved": []})"},
      {"no moved items", R"({"version": 1})"},
      {"moved items as an object", R"({"version": 1, "moved": {}})"},
      {"an entry that is a string", R"({"version": 1, "moved": ["/a"]})"},
      {"an entry without a Trash path", R"({"version": 1, "moved": [{"path": "/a", "time": 5}]})"},
      {"an entry without a time", R"({"version": 1, "moved": [{"path": "/a", "trash": "/t/a"}]})"},
      {"a relative path", R"({"version": 1, "moved": [{"path": "a", "trash": "/t/a", "time": 5}]})"},
      {"an empty Trash path", R"({"version": 1, "moved": [{"path": "/a", "trash": "", "time": 5}]})"},
      {"a time as text", R"({"version": 1, "moved": [{"path": "/a", "trash": "/t/a", "time": "5"}]})"},
      {"a fractional time", R"({"version": 1, "moved": [{"path": "/a", "trash": "/t/a", "time": 5.5}]})"},
      {"bytes that are not UTF-8",
       "{\"version\": 1, \"moved\": [{\"path\": \"/\xff\", \"trash\": \"/t\", \"time\": 5}]}"},
      {"deep nesting", std::string(100000, '[')},
  };
  for (const auto& row : rejected) {
    const auto decoded = MoveRecord::decode(row.bytes);
    EXPECT_FALSE(decoded) << row.label;
    // Asking for the error of a result that holds a value is undefined, hence the guard after a
    // check that does not stop the test.
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty()) << row.label;
    }
  }
}

TEST(MoveRecordTest, ARecordCutAtAnyLengthIsAnErrorNeverACrash) {
  const std::string whole = MoveRecord::encode(three);
  // The final newline is not part of the JSON text.
  const std::size_t complete = whole.find_last_of('}') + 1;
  // Every cut before the outermost closing brace leaves the object open and must be refused. A cut
  // just after it loses no data, so there all three entries must come back.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const auto decoded = MoveRecord::decode(std::string_view(whole).substr(0, length));
    if (length < complete) {
      EXPECT_FALSE(decoded) << "cut at " << length;
    } else {
      ASSERT_TRUE(decoded) << "cut at " << length;
      EXPECT_EQ(*decoded, three);
    }
  }
}

TEST(MoveRecordTest, MovesAreAddedNewestLastEachTrashPathOnce) {
  // The new A.app takes the Trash path "/t/A.app" that the entry for "/old" held, so the old entry
  // goes: a Trash path names one item at a time. "/b" stays in front and the new entries follow,
  // all with time 9. Pairs with a path that is not UTF-8, on either side, are skipped, since the
  // JSON form could not hold them.
  const Entries before{{"/old", "/t/A.app", 1}, {"/b", "/t/b", 2}};
  const PropertyList::Dictionary moved{{"/Applications/A.app", "/t/A.app"},
                                       {"/c", "/t/c"},
                                       {"/not-utf8-\xff", "/t/x"},
                                       {"/d", "/t/not-utf8-\xfe"}};
  EXPECT_EQ(MoveRecord::added(before, moved, 9),
            (Entries{{"/b", "/t/b", 2}, {"/Applications/A.app", "/t/A.app", 9}, {"/c", "/t/c", 9}}));
  EXPECT_EQ(MoveRecord::added(before, {}, 9), before);
}

TEST(MoveRecordTest, ItemsPutBackOrGoneFromTheTrashArePruned) {
  const Entries entries{{"/a", "/t/a", 1}, {"/b", "/t/b", 2}, {"/c", "/t/c", 3}};
  EXPECT_EQ(MoveRecord::without(entries, "/t/b"), (Entries{{"/a", "/t/a", 1}, {"/c", "/t/c", 3}}));
  EXPECT_EQ(MoveRecord::without(entries, "/b"), entries) << "an original path names no Trash item";
  // The predicate says what to keep, not what to drop.
  EXPECT_EQ(MoveRecord::pruned(entries, [](const Entry& entry) { return entry.path != "/a"; }),
            (Entries{{"/b", "/t/b", 2}, {"/c", "/t/c", 3}}));
  EXPECT_EQ(MoveRecord::pruned(entries, [](const Entry&) { return false; }), Entries{});
}

TEST(MoveRecordTest, AnItemIsFoundByEitherOfItsPaths) {
  // "/a" was moved twice, so the later entry, at index 2, answers for it. "/t/b" is the original
  // path of one entry and the Trash path of another, and there the Trash path wins. Paths are
  // compared whole, so "/t" finds nothing.
  const Entries entries{{"/a", "/t/a", 1}, {"/t/b", "/t/c", 2}, {"/a", "/t/a 2", 3}, {"/b", "/t/b", 4}};
  const struct {
    const char* label;
    std::string path;
    std::optional<Entry> found;
  } cases[] = {
      {"by its Trash path", "/t/a", entries[0]},
      {"by its original path, the newest of two", "/a", entries[2]},
      {"a Trash path before an original path that is the same text", "/t/b", entries[3]},
      {"neither", "/z", std::nullopt},
      {"a prefix of a path", "/t", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(MoveRecord::find(entries, row.path), row.found) << row.label;
  EXPECT_EQ(MoveRecord::find({}, "/a"), std::nullopt);
}

TEST(MoveRecordTest, TimesAreShownAsUtcInIso8601) {
  EXPECT_EQ(MoveRecord::timeText(0), "1970-01-01T00:00:00Z");
  // 1765929600 is exactly 20439 days of 86400 seconds, hence midnight.
  EXPECT_EQ(MoveRecord::timeText(1765929600), "2025-12-17T00:00:00Z");
  // Times before 1970 must round down to the previous day, not towards zero.
  EXPECT_EQ(MoveRecord::timeText(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace vantle
