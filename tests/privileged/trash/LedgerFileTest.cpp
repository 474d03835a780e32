#include "privileged/trash/LedgerFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListLayout.h"
#include "platform/plist/PropertyListReader.h"
#include "tests/support/Plistlib.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle {
namespace {

using Entry = LedgerEntry;
using Bytes = std::vector<std::uint8_t>;
using platform::BinaryPropertyListLayout;
using platform::PropertyList;

constexpr std::uint64_t maxInode = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t firstUnsignedOnly = std::uint64_t{1} << 63;

Entry entry(std::string path, std::uint64_t inode, std::optional<std::string> volume = std::nullopt,
            std::int64_t device = 16777220, std::int64_t birth = 1736407815123456789, std::uint32_t user = 501,
            double date = 758100615.25) {
  return Entry{std::move(path), ItemIdentity{device, inode, birth}, std::move(volume), user, {date}};
}

// What the file held before it was written directly: the generic writer on the tree.
std::expected<Bytes, platform::PropertyListError> treeBytes(const std::vector<Entry>& entries) {
  PropertyList::Array array;
  for (const auto& e : entries) array.push_back(e.encoded());
  return platform::BinaryPropertyList::write(PropertyList(std::move(array)));
}

// What the ledger read before it read directly: the tree reader, then Readable.
std::optional<std::vector<Entry>> treeEntries(std::span<const std::uint8_t> bytes) {
  auto value = platform::PropertyListReader::read(bytes);
  if (!value || value->array() == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  for (const auto& element : *value->array()) {
    if (auto readable = LedgerReadable::decode(element); readable.entry) entries.push_back(*readable.entry);
  }
  return entries;
}

std::vector<Entry> numbered(std::size_t count, std::function<Entry(std::size_t)> make) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(make(i));
  return entries;
}

// Many entries whose values repeat across entries and fields, as equal scalars are
// written once: devices, users, volumes, paths and dates drawn from small sets, inodes
// and births that sometimes equal another field's value.
std::vector<Entry> sharingEntries(std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  const std::vector<std::string> paths = {"/Applications/Example.app", "/Library/Caches/é", "path", "volume",
                                          "/Users/ann/日本語/データ", "/tmp/🙂"};
  const std::vector<std::optional<std::string>> volumes = {std::nullopt, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                                                           "/Applications/Example.app", "inode"};
  return numbered(count, [&](std::size_t i) {
    const std::int64_t device = static_cast<std::int64_t>(random() % 3) - 1;
    const std::uint64_t inode = random() % 4 == 0 ? static_cast<std::uint64_t>(device) : random() % 1000 + (i % 2 ? 0 : maxInode - 1000);
    return entry(paths[random() % paths.size()] + (random() % 2 ? std::to_string(i) : ""), inode,
                 volumes[random() % volumes.size()], device, static_cast<std::int64_t>(random() % 5) - 2,
                 static_cast<std::uint32_t>(random() % 3 == 0 ? 501 : random() % 2), static_cast<double>(random() % 4));
  });
}

// ---- Writing ---------------------------------------------------------------------------

TEST(LedgerFileTest, WritesTheBytesTheGenericWriterWritesForTheSameEntries) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"no entries", {}},
      {"one entry with a volume", {entry("/Applications/Example.app", 42, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")}},
      {"one entry without a volume", {entry("/Applications/Example.app", 42)}},
      {"non-ASCII paths",
       {entry("/Users/ann/Library/Caches/Café", 1), entry("/Users/ann/日本語/データ.plist", 2),
        entry("/Users/ann/🙂 and 🙃", 3, "VOLUME-é"), entry("/Users/ann/Cafe\xCC\x81", 4)}},
      {"absent and present volumes mixed",
       {entry("/a", 1, "V"), entry("/b", 2), entry("/c", 3, "V"), entry("/d", 4), entry("/e", 5, "W")}},
      {"large inodes",
       {entry("/a", maxInode), entry("/b", firstUnsignedOnly), entry("/c", firstUnsignedOnly - 1), entry("/d", 0),
        entry("/e", maxInode)}},
      {"negative and extreme numbers",
       {entry("/a", 1, std::nullopt, -1, std::numeric_limits<std::int64_t>::min(), 0, -0.5),
        entry("/b", 2, std::nullopt, std::numeric_limits<std::int64_t>::max(), -1,
              std::numeric_limits<std::uint32_t>::max(), 1e300)}},
      {"the same item twice", {entry("/a", 7), entry("/a", 7)}},
      {"values equal to keys and to each other",
       {entry("path", 501, "identity", 501, 501, 501, 501), entry("device", 0, "path", 0, 0, 0, 0)}},
      {"255 objects and one more, by entry count", numbered(36, [](std::size_t i) { return entry("/x/" + std::to_string(i), i); })},
      {"many entries with repeated values", sharingEntries(3000, 7)},
      // Values mostly of one entry each, as a full ledger's are, but some equal to a far
      // earlier entry's, to another field's, or to a device or volume that comes up once.
      {"a full ledger whose values recur far apart and across fields",
       numbered(20000,
                [](std::size_t i) {
                  const std::size_t j = i % 997 == 0 ? i / 3 : i;
                  const std::int64_t device = i == 12345 ? 1000000 + 500 : 16777220;
                  const std::optional<std::string> volume =
                      i == 15000 ? std::optional<std::string>("/x/" + std::to_string(4)) : std::nullopt;
                  return entry("/x/" + std::to_string(j), i % 1001 == 0 ? 2000000 + j / 2 : 1000000 + j, volume, device,
                               i % 1003 == 0 ? 1000000 + static_cast<std::int64_t>(j) / 5
                                             : 2000000 + static_cast<std::int64_t>(j),
                               i == 777 ? 1000003 : 501, i % 991 == 0 ? 1.0 : 1000.0 + static_cast<double>(j));
                })},
      {"a full ledger", numbered(20000, [](std::size_t i) {
         return entry("/Users/ann/Library/Application Support/Example " + std::to_string(i) + "/Cache.db", 1000000 + i,
                      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 16777220, 1736407815123456789 + static_cast<std::int64_t>(i),
                      501, 758100615.0 + static_cast<double>(i));
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto expected = treeBytes(c.entries);
    ASSERT_TRUE(expected.has_value()) << expected.error().message;
    const auto written = LedgerFile::encode(c.entries);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, *expected);
    EXPECT_EQ(LedgerFile::decode(*written), c.entries);
  }
}

std::vector<Entry> entriesOf(const LedgerFile::Contents& contents) {
  std::vector<Entry> entries;
  for (const auto& view : contents.entries()) entries.push_back(view.entry());
  return entries;
}

// The contents a write gives are those a fresh read of its bytes gives, with texts that
// outlive the entries they were written from.
TEST(LedgerFileTest, ContentsOfAWriteAreThoseReadingItsBytesGives) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"no entries", {}},
      {"non-ASCII texts, read back from UTF-16",
       {entry("/Users/ann/Café", 1, "VOLUME-é"), entry("/Users/ann/日本語/データ", 2, "VOLUME-é"), entry("/🙂", 3)}},
      {"runs of volumes broken by absent and other ones",
       {entry("/a", 1, "V"), entry("/b", 2, "V"), entry("/c", 3), entry("/d", 4, "V"), entry("/e", 5, "W"),
        entry("/f", 6, "V"), entry("/g", 7, "")}},
      {"extreme numbers",
       {entry("/a", maxInode, std::nullopt, -1, std::numeric_limits<std::int64_t>::min(), 0, -0.5),
        entry("/b", firstUnsignedOnly, "V", std::numeric_limits<std::int64_t>::max(), -1,
              std::numeric_limits<std::uint32_t>::max(), 1e300)}},
      {"empty texts", {entry("", 1, ""), entry("", 2)}},
      {"texts equal to keys", {entry("path", 1, "volume"), entry("identity", 2, "path")}},
      {"many entries with repeated values", sharingEntries(3000, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<LedgerFile::Contents> made;
    {
      // Views of copies that are gone before the contents are looked at.
      const std::vector<Entry> copies = c.entries;
      std::vector<LedgerFile::EntryView> views;
      for (const auto& e : copies) views.push_back(LedgerFile::EntryView::of(e));
      auto written = LedgerFile::Writer().write(views);
      ASSERT_TRUE(written.has_value());
      made = std::move(*written);
    }
    EXPECT_EQ(made->bytes(), treeBytes(c.entries));
    const auto read = LedgerFile::Contents::read(made->bytes());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(entriesOf(*made), entriesOf(*read));
    EXPECT_EQ(entriesOf(*made), c.entries);
  }
}

// A writer keeps its working memory from one file to the next, and writes into memory it
// is handed: neither may leak into the next file, whatever size or shape either had.
TEST(LedgerFileTest, AWriterReusedAcrossFilesAndHandedMemoryWritesWhatAFreshOneWrites) {
  const auto full = numbered(5000, [](std::size_t i) {
    return entry("/Users/ann/Library/Caches/Example " + std::to_string(i), 1000 + i, "V", 7,
                 static_cast<std::int64_t>(i), 501, static_cast<double>(i));
  });
  struct Step {
    const char* label;
    std::vector<Entry> entries;
    Bytes into;  // what the memory handed in holds
  };
  const Step steps[] = {
      {"a large file first", full, {}},
      {"then a small one, in larger memory full of other bytes", {entry("/a", 1), entry("/b", 2, "V")}, Bytes(70000, 0xAB)},
      {"then values the large one held, in other objects",
       {entry("/Users/ann/Library/Caches/Example 7", 1007, "V", 7, 7, 501, 7.0), entry("V", 7, "/a")}, Bytes(3, 0xFF)},
      {"then repeated and non-ASCII values", sharingEntries(2000, 3), {}},
      {"then no entries", {}, Bytes(10, 1)},
      {"then the large one again, where the small one was", full, Bytes(100, 0)},
  };
  LedgerFile::Writer writer;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    std::vector<LedgerFile::EntryView> views;
    for (const auto& e : step.entries) views.push_back(LedgerFile::EntryView::of(e));
    auto written = writer.write(views, step.into);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->bytes(), treeBytes(step.entries));
    EXPECT_EQ(entriesOf(*written), step.entries);
  }
  // A failed write leaves nothing behind for the next one either.
  std::vector<LedgerFile::EntryView> bad{LedgerFile::EntryView::of(steps[0].entries[0])};
  const Entry notUtf8 = entry("/bad\xFF", 9);
  bad.push_back(LedgerFile::EntryView::of(notUtf8));
  EXPECT_FALSE(writer.write(bad).has_value());
  const std::vector<Entry> after{entry("/fine", 3)};
  EXPECT_EQ(writer.write({LedgerFile::EntryView::of(after[0])})->bytes(), treeBytes(after));
}

// A writer handed back the entries of the file it wrote last numbers them from what it
// kept; whatever was done to them in between (entries dropped, added with values the
// dropped ones held, changed in place, repeated, reordered), the file must be the one a
// fresh writer writes, and contents from any other write must be told apart.
TEST(LedgerFileTest, AWriterContinuingFromItsLastFileWritesWhatAFreshOneWrites) {
  std::mt19937_64 random(5);
  LedgerFile::Writer writer;
  const auto start = sharingEntries(400, 9);
  std::vector<LedgerFile::EntryView> first;
  for (const auto& e : start) first.push_back(LedgerFile::EntryView::of(e));
  auto contents = writer.write(first);
  ASSERT_TRUE(contents.has_value());
  std::deque<std::string> texts;  // what added and changed entries view
  std::optional<LedgerFile::Contents> other;  // another write's contents, to hand over by mistake
  const auto keep = [&texts](std::string text) -> std::string_view { return texts.emplace_back(std::move(text)); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<LedgerFile::EntryView> entries = contents->entries();
    const auto dropped = entries.empty() ? first : entries;
    if (entries.empty()) entries.push_back(first.front());
    switch (random() % 6) {
      case 0:  // a few dropped anywhere
        for (int n = 0; n < 5 && !entries.empty(); ++n) entries.erase(entries.begin() + random() % entries.size());
        break;
      case 1:  // entries added, some with the values of entries dropped
        for (int n = 0; n < 6; ++n) {
          LedgerFile::EntryView added = dropped[random() % dropped.size()];
          added.origin = std::numeric_limits<std::uint32_t>::max();
          if (random() % 2) added.path = keep(std::string(added.path));  // equal text, other memory
          if (random() % 3 == 0) added.path = keep("/new/" + std::to_string(round) + "/" + std::to_string(n));
          if (random() % 3 == 0) added.identity.inode = random() % 2000;
          entries.push_back(added);
          if (random() % 2) entries.erase(entries.begin() + random() % entries.size());
        }
        break;
      case 2: {  // one changed in place, still claiming its place in the last file
        auto& changed = entries[random() % entries.size()];
        if (random() % 2) changed.date.secondsSinceReferenceDate += 1;
        else changed.path = keep(std::string(changed.path) + "~");
        break;
      }
      case 3:  // one repeated, two swapped
        entries.push_back(entries[random() % entries.size()]);
        std::swap(entries[random() % entries.size()], entries[random() % entries.size()]);
        break;
      case 4:  // the oldest dropped, as a full ledger drops them
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(20, entries.size() / 4)));
        break;
      default:  // texts no write has seen, some not ASCII
        for (int n = 0; n < 4; ++n) {
          LedgerFile::EntryView added = dropped[random() % dropped.size()];
          added.origin = std::numeric_limits<std::uint32_t>::max();
          added.path = keep("/Users/ann/Café " + std::to_string(random() % 50));
          added.volume = keep("VOLUME-" + std::to_string(random() % 3));
          entries.push_back(added);
        }
        break;
    }
    std::vector<Entry> expected;
    for (const auto& view : entries) expected.push_back(view.entry());
    // Now and then the contents of another write are named as the source, or none.
    const bool fromOther = round % 37 == 36 && other.has_value();
    const LedgerFile::Contents* from = fromOther ? &*other : round % 23 == 22 ? nullptr : &*contents;
    auto written = writer.write(entries, {}, from);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->bytes(), treeBytes(expected));
    ASSERT_EQ(entriesOf(*written), expected);
    if (round % 10 == 0) other = std::move(*LedgerFile::Writer().write(entries));
    contents = std::move(written);
  }
}

// Contents kept without their entries get them back from the writer that wrote them last,
// as that write gave them, and the writer continues from them as from the entries it
// gave: the next file is the one a fresh writer writes, even once most of what it kept is
// no longer in any file (records dropped) and new entries repeat values of dropped ones.
TEST(LedgerFileTest, AWriterGivesBackTheEntriesOfItsLastFileAndContinuesFromThem) {
  const std::string longPath = "/Users/ann/" + std::string(3000, 'x') + "/Ünïcode/" + std::string(2000, 'y');
  const auto full = numbered(20000, [](std::size_t i) {
    return entry("/Users/ann/Library/Application Support/Example " + std::to_string(i) + "/Cache.db", 1000000 + i,
                 "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 16777220, 1736407815123456789 + static_cast<std::int64_t>(i),
                 501, 758100615.0 + static_cast<double>(i));
  });
  struct Case {
    const char* label;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"no entries", {}},
      {"non-ASCII and long paths",
       {entry("/Users/ann/Café", 1, "VOLUME-é"), entry(longPath, 2), entry("/Users/ann/日本語/データ", 3, "VOLUME-é"),
        entry("/🙂", 4), entry(longPath + "2", 5, "V")}},
      {"many entries with repeated values", sharingEntries(3000, 13)},
      {"a full ledger", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LedgerFile::Writer writer;
    std::vector<LedgerFile::EntryView> views;
    for (const auto& e : c.entries) views.push_back(LedgerFile::EntryView::of(e));
    auto contents = writer.write(views);
    ASSERT_TRUE(contents.has_value());
    const auto given = contents->entries();
    const auto read = LedgerFile::Contents::read(contents->bytes());
    ASSERT_TRUE(read.has_value());

    // Only the contents of the last write get their entries back.
    (void)contents->releaseEntries();
    EXPECT_TRUE(contents->entries().empty());
    LedgerFile::Contents sameBytes = std::move(*LedgerFile::Contents::read(contents->bytes()));
    EXPECT_FALSE(writer.restoreEntries(sameBytes));
    EXPECT_EQ(entriesOf(sameBytes), c.entries);
    ASSERT_TRUE(writer.restoreEntries(*contents, std::vector<LedgerFile::EntryView>(7)));
    EXPECT_EQ(entriesOf(*contents), c.entries);
    ASSERT_EQ(contents->entries().size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      EXPECT_EQ(contents->entries()[i].path.data(), given[i].path.data());
      EXPECT_EQ(contents->entries()[i].origin, given[i].origin);
    }

    // Steps of requests: most entries dropped, then entries added that repeat dropped
    // values (paths, dates), then one dropped again; each from the entries given back.
    std::vector<Entry> expected = c.entries;
    const auto step = [&](const std::function<void(std::vector<Entry>&, std::vector<LedgerFile::EntryView>&)>& change) {
      std::vector<LedgerFile::EntryView> entries = contents->entries();
      change(expected, entries);
      auto next = writer.write(entries, {}, &*contents);
      ASSERT_TRUE(next.has_value());
      ASSERT_EQ(next->bytes(), treeBytes(expected));
      (void)next->releaseEntries();
      ASSERT_TRUE(writer.restoreEntries(*next));
      ASSERT_EQ(entriesOf(*next), expected);
      contents = std::move(next);
    };
    step([](std::vector<Entry>& e, std::vector<LedgerFile::EntryView>& v) {
      const std::size_t keep = std::min<std::size_t>(e.size(), 10);
      e.erase(e.begin(), e.end() - static_cast<std::ptrdiff_t>(keep));
      v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(keep));
    });
    step([&c](std::vector<Entry>& e, std::vector<LedgerFile::EntryView>& v) {
      for (std::size_t i = 0; i < 3 && i < c.entries.size(); ++i) {
        Entry added = c.entries[i];
        added.identity.inode += i;
        e.push_back(added);
      }
      e.push_back(entry("/new/Café", 77, "VOLUME-é"));
      for (std::size_t i = v.size(); i < e.size(); ++i) v.push_back(LedgerFile::EntryView::of(e[i]));
    });
    step([](std::vector<Entry>& e, std::vector<LedgerFile::EntryView>& v) {
      if (e.empty()) return;
      e.erase(e.begin());
      v.erase(v.begin());
    });
  }
}

// Object numbers change width at 256 and 65536 objects, offsets at files of 256 and 65536
// bytes: the layouts on both sides of each step must agree.
TEST(LedgerFileTest, AgreesWithTheGenericWriterAcrossEveryWidthOfReferencesAndOffsets) {
  // Twelve objects shared by all (keys, device, volume, user), six of each entry's own.
  const auto entries = [](std::size_t count) {
    return numbered(count, [](std::size_t i) {
      const auto n = static_cast<std::int64_t>(i);
      return entry("/" + std::to_string(i), 1000 + i, "V", 7, -1 - n, 501, 100.5 + static_cast<double>(n));
    });
  };
  const auto widths = [](const Bytes& file) { return std::pair(file[file.size() - 26], file[file.size() - 25]); };
  std::set<std::pair<std::uint8_t, std::uint8_t>> seen;
  for (const std::size_t count : {0, 1, 2, 5, 6, 7, 40, 41, 10920, 10921}) {
    const auto written = LedgerFile::encode(entries(count));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, treeBytes(entries(count))) << count << " entries";
    seen.insert(widths(*written));
  }
  // Offsets of 1, 2 and 4 bytes; references of 1, 2 and 4 bytes.
  EXPECT_GE(seen.size(), 5u);
}

TEST(LedgerFileTest, RefusesWhatTheGenericWriterRefuses) {
  struct Case {
    const char* label;
    Entry entry;
  };
  const Case cases[] = {
      {"a path that is not UTF-8", entry("/bad\xFF", 1)},
      {"a volume that is not UTF-8", entry("/a", 1, std::string("\xC3", 1))},
      {"a date that is not a number", entry("/a", 1, std::nullopt, 7, 1, 501, std::numeric_limits<double>::quiet_NaN())},
      {"an infinite date", entry("/a", 1, std::nullopt, 7, 1, 501, std::numeric_limits<double>::infinity())},
  };
  for (const auto& c : cases) {
    const std::vector<Entry> entries{entry("/fine", 2), c.entry};
    EXPECT_FALSE(treeBytes(entries).has_value()) << c.label;
    EXPECT_FALSE(LedgerFile::encode(entries).has_value()) << c.label;
  }
}

// ---- Reading ---------------------------------------------------------------------------

// Files laid out by hand, for shapes no ledger writes: containers shared or nested where
// entries hold scalars, repeated keys, references back to an enclosing container.
class Handmade {
 public:
  using Number = BinaryPropertyListLayout::Number;

  // A dictionary with the given keys and values, and the slot of each value.
  BinaryPropertyListLayout::Container dictionaryWithSlots(const std::vector<std::pair<std::string, Number>>& pairs) {
    const auto made = layout_.dictionary(pairs.size()).value();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      layout_.setReference(made.firstSlot + i, layout_.string(keep(pairs[i].first)).value());
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) layout_.setReference(made.firstSlot + pairs.size() + i, pairs[i].second);
    return {made.number, made.firstSlot + pairs.size()};
  }
  Number dictionary(const std::vector<std::pair<std::string, Number>>& pairs) {
    return dictionaryWithSlots(pairs).number;
  }
  Number list(const std::vector<Number>& items) {
    const auto made = layout_.array(items.size()).value();
    for (std::size_t i = 0; i < items.size(); ++i) layout_.setReference(made.firstSlot + i, items[i]);
    return made.number;
  }
  Number text(std::string value) { return layout_.string(keep(std::move(value))).value(); }
  Number integer(std::int64_t value) { return layout_.integer(value).value(); }
  Number unsignedInteger(std::uint64_t value) { return layout_.unsignedInteger(value).value(); }
  Number date(double value) { return layout_.date({value}).value(); }
  Number identity(std::int64_t device, std::int64_t inode, std::int64_t birth) {
    return dictionary({{"device", integer(device)}, {"inode", integer(inode)}, {"birth", integer(birth)}});
  }
  // The root array, made first so that it is object 0; its items are set by setItems.
  void root(std::size_t count) { root_ = layout_.array(count).value(); }
  void setItems(const std::vector<Number>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) layout_.setReference(root_.firstSlot + i, items[i]);
  }
  void setReference(std::size_t slot, Number object) { layout_.setReference(slot, object); }
  Bytes bytes() { return layout_.write(); }

 private:
  const std::string& keep(std::string text) { return texts_.emplace_back(std::move(text)); }

  std::deque<std::string> texts_;  // the layout keeps views
  BinaryPropertyListLayout layout_;
  BinaryPropertyListLayout::Container root_;
};

TEST(LedgerFileTest, ReadsEveryFileAsTheTreeReaderAndReadableDo) {
  struct Case {
    const char* label;
    std::function<Bytes()> file;
    std::optional<std::size_t> entries;  // absent: not a list of entries at all
  };
  const auto entryWith = [](Handmade& h, std::vector<std::pair<std::string, Handmade::Number>> extra) {
    std::vector<std::pair<std::string, Handmade::Number>> pairs = {
        {"path", h.text("/a")}, {"identity", h.identity(7, 42, 1042)}, {"user", h.integer(501)}, {"date", h.date(1)}};
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    return h.dictionary(pairs);
  };
  const Case cases[] = {
      {"elements that are not entries",
       [&] {
         Handmade h;
         h.root(4);
         h.setItems({h.text("text"), h.integer(5), entryWith(h, {}), h.dictionary({{"path", h.text("/b")}})});
         return h.bytes();
       },
       1},
      {"an element that is a list", [&] {
         Handmade h;
         h.root(2);
         h.setItems({entryWith(h, {}), h.list({h.text("/a"), h.integer(1)})});
         return h.bytes();
       },
       1},
      {"an unknown key holding a dictionary",
       [&] {
         Handmade h;
         h.root(1);
         h.setItems({entryWith(h, {{"extra", h.dictionary({{"deep", h.text("x")}})}})});
         return h.bytes();
       },
       1},
      {"an identity given as a list",
       [&] {
         Handmade h;
         h.root(1);
         h.setItems({h.dictionary({{"path", h.text("/a")}, {"identity", h.list({h.integer(7), h.integer(42)})},
                                   {"user", h.integer(501)}, {"date", h.date(1)}})});
         return h.bytes();
       },
       0},
      {"a repeated key: the last value counts",
       [&] {
         Handmade h;
         h.root(2);
         h.setItems({entryWith(h, {{"path", h.integer(3)}}), entryWith(h, {{"identity", h.identity(8, 43, 1043)}})});
         return h.bytes();
       },
       1},
      {"an identity replaced by a scalar", [&] {
         Handmade h;
         h.root(1);
         h.setItems({entryWith(h, {{"identity", h.text("gone")}})});
         return h.bytes();
       },
       0},
      {"an entry that holds the list it is in",
       [&] {
         Handmade h;
         h.root(1);
         h.setItems({entryWith(h, {{"outer", 0}})});
         return h.bytes();
       },
       std::nullopt},
      {"an identity that holds the entry it is in",
       [&] {
         Handmade h;
         h.root(1);
         const auto outer = h.dictionaryWithSlots({{"path", h.text("/a")}, {"identity", 0}, {"user", h.integer(501)},
                                                   {"date", h.date(1)}});
         const auto identity = h.dictionary({{"device", h.integer(7)}, {"inode", h.integer(42)},
                                             {"birth", h.integer(1)}, {"back", outer.number}});
         h.setReference(outer.firstSlot + 1, identity);
         h.setItems({outer.number});
         return h.bytes();
       },
       std::nullopt},
      {"one entry shared by every element",
       [&] {
         Handmade h;
         h.root(3);
         const auto shared = entryWith(h, {});
         h.setItems({shared, shared, shared});
         return h.bytes();
       },
       3},
      {"a dictionary at the root", [&] {
         Handmade h;
         (void)entryWith(h, {});
         return h.bytes();
       },
       std::nullopt},
      {"a scalar at the root", [&] {
         Handmade h;
         (void)h.text("alone");
         return h.bytes();
       },
       std::nullopt},
      {"XML", [] {
         const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict>
    <key>path</key><string>/Applications/Example.app</string>
    <key>identity</key><dict><key>device</key><integer>7</integer><key>inode</key><integer>42</integer>
      <key>birth</key><integer>1042</integer></dict>
    <key>volume</key><string>V</string>
    <key>user</key><integer>501</integer>
    <key>date</key><date>2025-01-09T07:30:15Z</date>
  </dict>
  <string>not an entry</string>
</array></plist>)";
         return Bytes(xml.begin(), xml.end());
       },
       1},
      {"text", [] { return Bytes{'n', 'o', 't'}; }, std::nullopt},
      {"nothing", [] { return Bytes{}; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = c.file();
    const auto read = LedgerFile::decode(bytes);
    EXPECT_EQ(read, treeEntries(bytes));
    ASSERT_EQ(read.has_value(), c.entries.has_value());
    if (read) {
      EXPECT_EQ(read->size(), *c.entries);
    }
  }
}

// Files laid out as the ledger's writer lays them out (keys shared, in its order, every
// value a scalar) are read without the per-object calls: one element in each that an entry
// cannot be, before and after entries that are, reads as the tree reader reads it.
TEST(LedgerFileTest, ReadsFilesInItsOwnLayoutWithValuesNoEntryHasAsTheTreeReaderDoes) {
  using Make = std::function<Handmade::Number(Handmade&)>;
  struct Case {
    const char* label;
    Make odd;
    std::size_t entries;  // of three elements, the odd one in the middle
  };
  const auto entryOf = [](Handmade& h, Make path, Make identity, std::optional<Make> volume, Make user, Make date) {
    std::vector<std::pair<std::string, Handmade::Number>> pairs = {{"path", path(h)}, {"identity", identity(h)}};
    if (volume) pairs.emplace_back("volume", (*volume)(h));
    pairs.emplace_back("user", user(h));
    pairs.emplace_back("date", date(h));
    return h.dictionary(pairs);
  };
  const Make path = [](Handmade& h) { return h.text("/Applications/Example.app"); };
  const Make identity = [](Handmade& h) { return h.identity(7, 42, 1042); };
  const Make user = [](Handmade& h) { return h.integer(501); };
  const Make date = [](Handmade& h) { return h.date(1); };
  const auto with = [&](std::optional<Make> p, std::optional<Make> i, std::optional<Make> u, std::optional<Make> d) {
    return [=](Handmade& h) {
      return entryOf(h, p.value_or(path), i.value_or(identity), std::nullopt, u.value_or(user), d.value_or(date));
    };
  };
  const auto unsignedOnly = [](Handmade& h, std::uint64_t value) { return h.unsignedInteger(value); };
  const Case cases[] = {
      {"an entry like the others", with({}, {}, {}, {}), 3},
      {"a path that is not ASCII",
       with([](Handmade& h) { return h.text("/Users/ann/Café 日本語 🙂"); }, {}, {}, {}), 3},
      {"a long path", with([](Handmade& h) { return h.text("/" + std::string(70000, 'p')); }, {}, {}, {}), 3},
      {"a path given as a number", with([](Handmade& h) { return h.integer(5); }, {}, {}, {}), 2},
      {"a path that is a key", with([](Handmade& h) { return h.text("identity"); }, {}, {}, {}), 3},
      {"a volume given as a number",
       [&](Handmade& h) {
         return entryOf(h, path, identity, Make([](Handmade& x) { return x.integer(1); }), user, date);
       },
       2},
      {"a volume equal to the path", [&](Handmade& h) { return entryOf(h, path, identity, path, user, date); }, 3},
      {"a device above the signed range",
       with({},
            [&](Handmade& h) {
              return h.dictionary(
                  {{"device", unsignedOnly(h, firstUnsignedOnly)}, {"inode", h.integer(42)}, {"birth", h.integer(1)}});
            },
            {}, {}),
       2},
      {"an inode above the signed range",
       with({},
            [&](Handmade& h) {
              return h.dictionary(
                  {{"device", h.integer(7)}, {"inode", unsignedOnly(h, maxInode)}, {"birth", h.integer(1)}});
            },
            {}, {}),
       3},
      {"a negative inode", with({}, [](Handmade& h) { return h.identity(7, -42, 1); }, {}, {}), 2},
      {"an identity whose keys come in another order",
       with({},
            [](Handmade& h) {
              return h.dictionary({{"inode", h.integer(42)}, {"device", h.integer(7)}, {"birth", h.integer(1)}});
            },
            {}, {}),
       3},
      {"an identity with a key of its own",
       with({},
            [](Handmade& h) {
              return h.dictionary({{"device", h.integer(7)}, {"inode", h.integer(42)}, {"size", h.integer(1)}});
            },
            {}, {}),
       2},
      {"a user beyond 32 bits", with({}, {}, [](Handmade& h) { return h.integer(std::int64_t{1} << 32); }, {}), 2},
      {"a negative user", with({}, {}, [](Handmade& h) { return h.integer(-1); }, {}), 2},
      {"a date given as a number", with({}, {}, {}, [](Handmade& h) { return h.integer(1); }), 2},
      {"keys in another order",
       [&](Handmade& h) {
         return h.dictionary({{"identity", identity(h)}, {"path", path(h)}, {"user", user(h)}, {"date", date(h)}});
       },
       3},
      {"an entry of six keys",
       [&](Handmade& h) {
         return h.dictionary({{"path", path(h)},
                              {"identity", identity(h)},
                              {"volume", path(h)},
                              {"user", user(h)},
                              {"date", date(h)},
                              {"extra", h.integer(1)}});
       },
       3},
      {"a key where the volume goes",
       [&](Handmade& h) {
         return h.dictionary(
             {{"path", path(h)}, {"identity", identity(h)}, {"other", path(h)}, {"user", user(h)}, {"date", date(h)}});
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Handmade h;
    h.root(3);
    const auto first = with({}, {}, {}, {})(h);
    const auto odd = c.odd(h);
    h.setItems({first, odd, with({}, [](Handmade& x) { return x.identity(8, 43, 1043); }, {}, {})(h)});
    const Bytes bytes = h.bytes();
    const auto read = LedgerFile::decode(bytes);
    EXPECT_EQ(read, treeEntries(bytes));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), c.entries);
  }
}

// The same files with one object changed after they were laid out, as no layout writes it:
// a date that is not a number of seconds, a last object that runs into the offset table.
TEST(LedgerFileTest, ReadsFilesInItsOwnLayoutWithAnObjectNoReaderTakesAsTheTreeReaderDoes) {
  struct Case {
    const char* label;
    std::optional<std::string> volume;                // of the last entry: "VOL" is the last object
    std::int64_t user;                                // of the last entry: 777 is the last object
    std::function<bool(Bytes&, std::size_t)> change;  // given the offset table's place
  };
  const Case cases[] = {
      {"an infinite date", std::nullopt, 501,
       [](Bytes& b, std::size_t) {
         const std::array<std::uint8_t, 9> date = {0x33, 0x40, 0xC8, 0x1C, 0xC0, 0, 0, 0, 0};  // 12345.5
         const auto at = std::search(b.begin(), b.end(), date.begin(), date.end());
         if (at == b.end()) return false;
         const std::array<std::uint8_t, 8> infinite = {0x7F, 0xF0, 0, 0, 0, 0, 0, 0};
         std::copy(infinite.begin(), infinite.end(), at + 1);
         return true;
       }},
      {"an integer that runs into the offset table", std::nullopt, 777,
       [](Bytes& b, std::size_t table) {
         if (b[table - 3] != 0x11) return false;  // 777 in two bytes
         b[table - 3] = 0x12;                     // four bytes, two of them the table's
         return true;
       }},
      {"a text that runs into the offset table", "VOL", 501,
       [](Bytes& b, std::size_t table) {
         if (b[table - 4] != 0x53) return false;  // three ASCII bytes
         b[table - 4] = 0x55;
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Handmade h;
    h.root(3);
    // Each dictionary made before its values, so that the last entry's last value is the
    // last object, just before the offset table.
    const auto entryWith = [&h](std::int64_t inode, std::optional<std::string> volume, std::int64_t user, double date) {
      std::vector<std::pair<std::string, Handmade::Number>> pairs = {{"path", 0}, {"identity", 0}};
      if (volume) pairs.emplace_back("volume", 0);
      pairs.emplace_back("user", 0);
      pairs.emplace_back("date", 0);
      const auto made = h.dictionaryWithSlots(pairs);
      h.setReference(made.firstSlot, h.text("/a"));
      h.setReference(made.firstSlot + 1, h.identity(7, inode, 1));
      h.setReference(made.firstSlot + pairs.size() - 1, h.date(date));
      if (volume) h.setReference(made.firstSlot + 2, h.text(*volume));
      h.setReference(made.firstSlot + pairs.size() - 2, h.integer(user));
      return made.number;
    };
    const auto first = entryWith(42, std::nullopt, 501, 1);
    const auto second = entryWith(43, std::nullopt, 501, 12345.5);
    h.setItems({first, second, entryWith(44, c.volume, c.user, 1)});
    Bytes bytes = h.bytes();
    std::size_t table = 0;  // the trailer's last eight bytes
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i) table = table << 8 | bytes[i];
    ASSERT_EQ(LedgerFile::decode(bytes)->size(), 3u);
    ASSERT_TRUE(c.change(bytes, table));
    EXPECT_EQ(LedgerFile::decode(bytes), treeEntries(bytes));
  }
}

// Shared text is charged each time it is read, as the tree reader charges it: a small
// file naming one long path many times is refused, not expanded.
TEST(LedgerFileTest, AFileThatWouldExpandBeyondItsBudgetIsRefusedLikeTheTreeReaderRefusesIt) {
  const std::string longPath = "/" + std::string(60000, 'x');
  const auto fits = numbered(100, [&](std::size_t i) { return entry(longPath, i); });
  const auto expands = numbered(1000, [&](std::size_t i) { return entry(longPath, i); });
  const auto small = LedgerFile::encode(fits).value();
  const auto large = LedgerFile::encode(expands).value();
  EXPECT_EQ(LedgerFile::decode(small), fits);
  ASSERT_LT(large.size(), std::size_t{1} << 20);
  EXPECT_EQ(treeEntries(large), std::nullopt);
  EXPECT_EQ(LedgerFile::decode(large), std::nullopt);

  // One short entry named by every element: its containers, keys and numbers are charged
  // for each element, and no text is long enough to run out alone.
  for (const std::size_t elements : {1000, 200000}) {
    Handmade h;
    h.root(elements);
    const auto shared = h.dictionary(
        {{"path", h.text("/a")}, {"identity", h.identity(7, 42, 1042)}, {"user", h.integer(501)}, {"date", h.date(1)}});
    h.setItems(std::vector<Handmade::Number>(elements, shared));
    const Bytes bytes = h.bytes();
    const auto read = LedgerFile::decode(bytes);
    EXPECT_TRUE(read == treeEntries(bytes)) << elements << " elements";
    EXPECT_EQ(read.has_value(), elements == 1000) << elements << " elements";
  }
}

// Every cut and every damaged byte of a small ledger is read as the tree reader reads it.
TEST(LedgerFileTest, ADamagedFileIsReadAsTheTreeReaderReadsIt) {
  const std::vector<Entry> entries = {entry("/Applications/Example.app", 42, "0F1E2D3C"), entry("/Users/ann/Café", maxInode),
                                      entry("/x", 7, std::nullopt, -1, -2, 0, -0.5)};
  const Bytes file = LedgerFile::encode(entries).value();
  int accepted = 0;
  for (std::size_t length = 0; length < file.size(); ++length) {
    const std::span<const std::uint8_t> cut(file.data(), length);
    ASSERT_EQ(LedgerFile::decode(cut), treeEntries(cut)) << "cut at " << length;
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const std::uint8_t change : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes damaged = file;
      damaged[at] ^= change;
      const auto read = LedgerFile::decode(damaged);
      ASSERT_EQ(read, treeEntries(damaged)) << "byte " << at << " changed by " << int{change};
      if (read && read->size() == entries.size()) ++accepted;
    }
  }
  EXPECT_GT(accepted, 0);  // some changes only alter a value
}

// ---- Agreement with plistlib --------------------------------------------------------

// Files written by one are read by the other: plistlib reads the ledger's file as the
// entries' values, keys in their order, and writes the same bytes for them; the ledger
// reads what plistlib writes, in either format.
TEST(LedgerFileTest, PlistlibAndTheLedgerReadEachOthersFiles) {
  testing::TemporaryFolder folder;
  const std::vector<Entry> entries{
      entry("/Applications/Example.app", maxInode, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", -5, -1, 501, 1.0),
      entry("/Users/ann/Library/Caf\u00e9 \u2019s", 42, std::nullopt, 16777220, 1736407815123456789, 4294967295u,
            -978307200.0),
  };
  std::ofstream(folder / "000.expr")
      << "[{'path': '/Applications/Example.app', 'identity': {'device': -5, 'inode': 18446744073709551615, "
         "'birth': -1}, 'volume': '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0', 'user': 501, "
         "'date': datetime.datetime(2001, 1, 1, 0, 0, 1)}, "
         "{'path': '/Users/ann/Library/Caf\\u00e9 \\u2019s', 'identity': {'device': 16777220, 'inode': 42, "
         "'birth': 1736407815123456789}, 'user': 4294967295, 'date': datetime.datetime(1970, 1, 1)}]";
  const Bytes written = LedgerFile::encode(entries).value();
  testing::writeBytes(folder / "000.bplist", written);
  auto run = testing::runPlistCheck("check", folder.path());
  EXPECT_EQ(run.status, 0) << run.output;

  run = testing::runPlistCheck("write", folder.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(testing::readBytes(folder / "000.py.bplist"), written);
  EXPECT_EQ(LedgerFile::decode(testing::readBytes(folder / "000.py.bplist")), entries);
  EXPECT_EQ(LedgerFile::decode(testing::readBytes(folder / "000.py.xml")), entries);
}

}  // namespace
}  // namespace vantle
