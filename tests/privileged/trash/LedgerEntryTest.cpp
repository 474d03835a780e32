/*
 * Checks how one ledger entry is decoded from a property list and how it is matched to an item on
 * disk. The decoding test encodes a known entry, damages one part of a copy at a time and looks at
 * whether an entry still comes out. The matching test holds one item fixed and varies the entry's
 * identity and volume around it. Both run from tables whose labels are printed when a case fails.
 */
#include "privileged/trash/LedgerEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vantle {
namespace {

using platform::PropertyList;
using Entry = LedgerEntry;

// The birth is derived from the inode, so inode 42 gives birth 1042 and equal arguments build
// equal entries.
Entry entryFor(std::string path, std::uint64_t inode, std::uint32_t user = 501,
               std::optional<std::string> volume = std::nullopt) {
  return Entry{std::move(path), ItemIdentity{7, inode, 1000 + static_cast<std::int64_t>(inode)}, std::move(volume), user,
               platform::PropertyListDate{1.5}};
}

TEST(LedgerEntryTest, ReadableDecodesOnlyWholeEntries) {
  const PropertyList good = entryFor("/Applications/Example.app", 42, 501, "VOLUME").encoded();
  ASSERT_EQ(LedgerReadable::decode(good).entry, entryFor("/Applications/Example.app", 42, 501, "VOLUME"));

  struct Case {
    const char* label;
    std::function<void(PropertyList::Dictionary&)> change;
    bool decodes;
  };
  // Returns a reference into the nested dictionary, so a change lands in the element itself. The
  // lookup is dereferenced unchecked: the identity must still be present.
  const auto identity = [](PropertyList::Dictionary& d) -> PropertyList::Dictionary& { return *d.find("identity")->dictionary(); };
  // Limits follow the field types: the largest unsigned 64-bit value fits an inode but not a
  // signed device, and 1 << 32 is 4294967296, one past the largest 32-bit user.
  const Case cases[] = {
      {"without a volume", [](auto& d) { d.erase("volume"); }, true},
      {"with keys it does not know", [](auto& d) { d.set("comment", "x"); }, true},
      {"an inode above the signed range", [&](auto& d) { identity(d).set("inode", std::numeric_limits<std::uint64_t>::max()); }, true},
      {"without a path", [](auto& d) { d.erase("path"); }, false},
      {"a path that is a number", [](auto& d) { d.set("path", 5); }, false},
      {"without an identity", [](auto& d) { d.erase("identity"); }, false},
      {"an identity without a birth", [&](auto& d) { identity(d).erase("birth"); }, false},
      {"a negative inode", [&](auto& d) { identity(d).set("inode", -1); }, false},
      {"a device above the signed range", [&](auto& d) { identity(d).set("device", std::numeric_limits<std::uint64_t>::max()); }, false},
      {"a user above 32 bits", [](auto& d) { d.set("user", std::int64_t{1} << 32); }, false},
      {"a negative user", [](auto& d) { d.set("user", -2); }, false},
      {"a volume that is not text", [](auto& d) { d.set("volume", 1); }, false},
      {"a date given as text", [](auto& d) { d.set("date", "2025-01-09"); }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from reaching the next.
    PropertyList element = good;
    c.change(*element.dictionary());
    EXPECT_EQ(LedgerReadable::decode(element).entry.has_value(), c.decodes) << c.label;
  }
  // Stands outside the table because each change there needs a dictionary to work on.
  EXPECT_FALSE(LedgerReadable::decode(PropertyList("not a dictionary")).entry.has_value());
}

TEST(LedgerEntryTest, VolumesDecideWhenBothAreKnownAndDevicesOtherwise) {
  const ItemIdentity item{7, 42, 1042};
  struct Case {
    const char* label;
    Entry entry;
    std::optional<std::string> itemVolume;
    bool about;
  };
  const auto with = [](ItemIdentity identity, std::optional<std::string> volume) {
    return Entry{"/x", identity, std::move(volume), 501, {0}};
  };
  // Inode and birth must match in every case. With "V" on both sides, device 9 still matches 7;
  // with either volume absent, the device numbers decide.
  const Case cases[] = {
      {"same volume, device renumbered since", with({9, 42, 1042}, "V"), "V", true},
      {"other volume, same device number", with({7, 42, 1042}, "W"), "V", false},
      {"entry without a volume, same device", with({7, 42, 1042}, std::nullopt), "V", true},
      {"item without a volume, same device", with({7, 42, 1042}, "V"), std::nullopt, true},
      {"no volumes, other device", with({8, 42, 1042}, std::nullopt), std::nullopt, false},
      {"inode reused by a newer file", with({7, 42, 2000}, "V"), "V", false},
      {"other inode", with({7, 43, 1042}, "V"), "V", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entry.isAbout(item, c.itemVolume), c.about) << c.label;
}

}  // namespace
}  // namespace vantle
