/*
 * Exercises the property list value on its own, with no reader or writer involved. The tests build
 * values in memory and check them through accessors, equality and iteration: dictionary order,
 * integers of different widths, dates against the system clock, and the destruction of a very deep
 * value. Accessors report a mismatch as a null pointer or an empty optional, so most checks
 * compare against those.
 */
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/platform/plist/SmallStack.h"

namespace vantle::platform {
namespace {

TEST(PropertyListTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  PropertyList::Dictionary dictionary;
  dictionary.set("b", 1);
  dictionary.set("a", 2);
  dictionary.set("c", 3);
  // Setting a key that exists keeps its place and swaps the value, even for one of another type:
  // "a" stays second and turns from 2 into a string.
  dictionary.set("a", "replaced");
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*dictionary.find("a")->string(), "replaced");
  // The result tells whether the key was there, so erasing it twice gives true and then false.
  EXPECT_TRUE(dictionary.erase("b"));
  EXPECT_FALSE(dictionary.erase("b"));
  EXPECT_EQ(dictionary.find("b"), nullptr);
  // Equality does not depend on the order.
  EXPECT_EQ(PropertyList(dictionary), PropertyList(PropertyList::Dictionary{{"c", 3}, {"a", "replaced"}}));
}

TEST(PropertyListTest, IntegersCompareByValueWhateverTheirWidthOrSignedness) {
  EXPECT_EQ(PropertyList(std::uint64_t{5}), PropertyList(std::int8_t{5}));
  EXPECT_EQ(PropertyList(std::uint64_t{5}).int64(), 5);
  EXPECT_EQ(PropertyList(-5).uint64(), std::nullopt);
  // This value, 2^64 - 1, has the same 64 bits as -1, so a comparison of bare bits would wrongly
  // find the two equal below.
  const PropertyList big(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(big.int64(), std::nullopt);
  EXPECT_EQ(big.uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(big, PropertyList(-1));
  // Booleans and reals are never integers.
  EXPECT_NE(PropertyList(true), PropertyList(1));
  EXPECT_NE(PropertyList(1.0), PropertyList(1));
  EXPECT_EQ(PropertyList(true).int64(), std::nullopt);
}

TEST(PropertyListTest, AccessorsAnswerOnlyForTheirOwnType) {
  const PropertyList text("x");
  EXPECT_EQ(text.type(), PropertyList::Type::string);
  EXPECT_EQ(text.dictionary(), nullptr);
  EXPECT_EQ(text.array(), nullptr);
  EXPECT_EQ(text.data(), nullptr);
  EXPECT_EQ(text.real(), std::nullopt);
  EXPECT_EQ(text.date(), std::nullopt);
  // Looking up a key in something that is not a dictionary finds nothing, even when the string's
  // own text equals the key.
  EXPECT_EQ(text.find("x"), nullptr);
  EXPECT_EQ(PropertyList().type(), PropertyList::Type::dictionary);
}

TEST(PropertyListTest, DatesCountSecondsFrom2001) {
  using namespace std::chrono;
  const auto reference = sys_days{2001y / 1 / 1};
  EXPECT_EQ(PropertyList::Date::fromSystemTime(reference).secondsSinceReferenceDate, 0.0);
  // From 1970 to 2001 there are 31 years with 8 leap days, 11323 days in all, and 11323 * 86400 is
  // 978307200 seconds.
  EXPECT_EQ(PropertyList::Date::fromSystemTime(sys_days{1970y / 1 / 1}).secondsSinceReferenceDate, -978307200.0);
  EXPECT_EQ(PropertyList::Date{1.5}.systemTime(), reference + milliseconds(1500));
}

TEST(PropertyListTest, DatesBeyondTheClockGiveItsNearestEnd) {
  using Clock = std::chrono::system_clock;
  using namespace std::chrono;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double seconds;
    Clock::time_point expected;
  };
  // The expected ends fit a clock that counts 64-bit nanoseconds from 1970, which reaches about
  // 9223372036.85 seconds either way. Subtracting 978307200 moves a count from 1970 to the 2001
  // reference. NaN has no nearest end and is expected at the lower one.
  const Case cases[] = {
      {"the last whole second of 9999, the latest XML date", 252423993599.0, Clock::time_point::max()},
      {"the first second of year 0, the earliest XML date", -63145526400.0, Clock::time_point::min()},
      {"the largest finite date", std::numeric_limits<double>::max(), Clock::time_point::max()},
      {"the smallest finite date", std::numeric_limits<double>::lowest(), Clock::time_point::min()},
      {"infinity", infinity, Clock::time_point::max()},
      {"minus infinity", -infinity, Clock::time_point::min()},
      {"NaN", nan, Clock::time_point::min()},
      // Less than a second from the clock's ends, and exact in a double.
      {"April 2262, still on the clock", 9223372036.0 - 978307200.0, Clock::time_point(seconds(9223372036))},
      {"September 1677, still on the clock", -9223372036.0 - 978307200.0, Clock::time_point(seconds(-9223372036))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PropertyList::Date{c.seconds}.systemTime(), c.expected);
  }
  // Finiteness is about the stored seconds, not the clock: the largest double is finite though its
  // system time is cut to the clock's end.
  EXPECT_TRUE(PropertyList::Date{std::numeric_limits<double>::max()}.isFinite());
  EXPECT_FALSE(PropertyList::Date{nan}.isFinite());
  EXPECT_FALSE(PropertyList::Date{-infinity}.isFinite());
}

TEST(PropertyListTest, DestroyingDeeplyNestedContainersFitsASmallStack) {
  // Far deeper than any reader allows, arrays and dictionaries taking turns, each level
  // beside a leaf; destroyed level by level this needs megabytes of stack.
  constexpr int levels = 20000;
  int built = 0;
  ASSERT_TRUE(testing::runOnSmallStack([&built] {
    // The value belongs to the thread's body, so it is destroyed on the small stack when the body
    // returns.
    PropertyList value = PropertyList::Array{};
    for (; built < levels; ++built) {
      // The inner container comes last in an array and first in a dictionary, so destruction meets
      // it both after and before a leaf.
      if (built % 2 == 0) {
        PropertyList::Array outer;
        outer.push_back("leaf");
        outer.push_back(std::move(value));
        value = PropertyList(std::move(outer));
      } else {
        PropertyList::Dictionary outer;
        outer.set("inner", std::move(value));
        outer.set("leaf", 1);
        value = PropertyList(std::move(outer));
      }
    }
  }));
  EXPECT_EQ(built, levels);
}

}  // namespace
}  // namespace vantle::platform
