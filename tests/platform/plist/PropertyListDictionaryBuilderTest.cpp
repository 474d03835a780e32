/*
 * Compares PropertyListDictionaryBuilder with PropertyListDictionary::set: both get the same
 * sequence of keys and values and must end with the same entries in the same order. entriesOf
 * turns a dictionary into text lines so that order counts, and keysWithRepeats supplies longer
 * sequences with repeated keys. A second test fills a builder again after take.
 */
#include "platform/plist/PropertyListDictionaryBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantle::platform {
namespace {

using Sets = std::vector<std::pair<std::string, PropertyList>>;

// The keys in order with their values: equality of dictionaries ignores the order.
std::vector<std::string> entriesOf(const PropertyListDictionary& dictionary) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : dictionary) entries.push_back(key + " = " + describe(value));
  return entries;
}

// Distinct keys with now and then a key from earlier again, so that repeats come both
// while the dictionary is small and after it has grown large.
Sets keysWithRepeats(int count, const std::string& prefix) {
  Sets sets;
  for (int i = 0; i < count; ++i) {
    sets.emplace_back(prefix + std::to_string(i), i);
    // For i = 2 this sets key 1 to -2, for i = 5 key 2 to -5. i / 2 is below i here, so the key is
    // already present and the number of distinct keys stays count.
    if (i % 3 == 2) sets.emplace_back(prefix + std::to_string(i / 2), -i);
  }
  return sets;
}

TEST(PropertyListDictionaryBuilderTest, KeepsFirstPlacesAndLastValuesAsSettingOneByOneDoes) {
  struct Case {
    const char* label;
    Sets sets;
  };
  const Case cases[] = {
      {"no keys", {}},
      {"one key set three times", {{"a", 1}, {"a", 2}, {"a", 3}}},
      {"a few keys, one repeated", {{"b", 1}, {"a", 2}, {"c", 3}, {"a", "again"}}},
      {"sixteen keys with repeats", keysWithRepeats(16, "k")},
      {"seventeen keys with repeats", keysWithRepeats(17, "k")},
      {"forty keys with repeats", keysWithRepeats(40, "k")},
      {"a thousand keys with repeats", keysWithRepeats(1000, "k")},
      {"long keys that differ only at their end", keysWithRepeats(300, std::string(200, 'x'))},
      {"an empty key and keys holding a NUL byte",
       [] {
         Sets sets = keysWithRepeats(30, "n");
         sets.emplace_back("", 1);
         // The length 3 keeps the bytes after the NUL; a comparison that stopped there would
         // confuse this key with "a". In the end the empty key holds 5, this one 4 and "a" 3.
         sets.emplace_back(std::string("a\0b", 3), 2);
         sets.emplace_back("a", 3);
         sets.emplace_back(std::string("a\0b", 3), 4);
         sets.emplace_back("", 5);
         return sets;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyListDictionaryBuilder builder;
    PropertyListDictionary expected;
    for (const auto& [key, value] : c.sets) {
      builder.set(std::string(key), PropertyList(value));
      expected.set(key, value);
    }
    // The size is checked first, because take leaves the builder empty.
    EXPECT_EQ(builder.size(), expected.size());
    EXPECT_EQ(entriesOf(builder.take()), entriesOf(expected));
  }
}

TEST(PropertyListDictionaryBuilderTest, StartsAfreshOnceTaken) {
  PropertyListDictionaryBuilder builder(100);
  for (auto& [key, value] : keysWithRepeats(100, "first")) builder.set(std::move(key), std::move(value));
  EXPECT_EQ(builder.take().size(), 100u);
  EXPECT_EQ(builder.size(), 0u);
  // first0 was a key of the first filling, so an entry or place left over from it would show
  // below.
  builder.set("first0", "new");
  builder.set("other", 1);
  EXPECT_EQ(entriesOf(builder.take()), (std::vector<std::string>{"first0 = \"new\"", "other = 1"}));
}

}  // namespace
}  // namespace vantle::platform
