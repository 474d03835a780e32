/*
 * Checks two things an interface decides about a message: whether the values fit a list of kinds,
 * and whether a selector belongs to it. The matching rows vary count, type and nesting around one
 * accepted request, so each refused row differs from a good one in a single way.
 */
#include "platform/ipc/Interface.h"

#include <gtest/gtest.h>

namespace vantle::platform::ipc {
namespace {

using Kinds = std::vector<ValueKind>;
using Array = PropertyList::Array;
using Dictionary = PropertyList::Dictionary;

// Each turn wraps the value in one more array, so nested(0) is an array holding a string and
// nested(2) has two arrays around that. Building from the inside out needs no recursion.
PropertyList nested(int depth) {
  PropertyList value = Array{"leaf"};
  for (int i = 0; i < depth; ++i) value = Array{std::move(value)};
  return value;
}

TEST(InterfaceTest, ValuesMatchOnlyTheKindsListedInOrder) {
  const Kinds move{ValueKind::integer, ValueKind::data, ValueKind::stringArray};
  const Kinds maps{ValueKind::stringDictionary, ValueKind::stringDictionary};
  const Kinds optional{ValueKind::optionalString};
  const struct {
    const char* label;
    // Most rows refer to the lists above. A row that gives {} binds a temporary list, which brace
    // initialisation of the table keeps alive as long as the table itself.
    const Kinds& kinds;
    Array values;
    bool matches;
  } cases[] = {
      {"move request", move, {27, PropertyList::Data(32), Array{"/a", "/b"}}, true},
      {"empty approval and no paths", move, {27, PropertyList::Data{}, Array{}}, true},
      {"one argument short", move, {27, PropertyList::Data{}}, false},
      {"one argument more", move, {27, PropertyList::Data{}, Array{}, 1}, false},
      {"version as a string", move, {"27", PropertyList::Data{}, Array{}}, false},
      {"version as a real", move, {27.0, PropertyList::Data{}, Array{}}, false},
      {"version beyond signed 64 bits", move, {std::uint64_t{1} << 63, PropertyList::Data{}, Array{}}, false},
      {"approval as a string", move, {27, "approval", Array{}}, false},
      {"a path that is a number", move, {27, PropertyList::Data{}, Array{"/a", 3}}, false},
      {"a path that is an array", move, {27, PropertyList::Data{}, Array{Array{"/a"}}}, false},
      {"paths nested 500 deep", move, {27, PropertyList::Data{}, nested(500)}, false},
      {"paths as a dictionary", move, {27, PropertyList::Data{}, Dictionary{{"/a", "/b"}}}, false},
      {"two maps", maps, {Dictionary{{"/a", "/t/a"}}, Dictionary{}}, true},
      {"a map to a number", maps, {Dictionary{{"/a", 1}}, Dictionary{}}, false},
      {"a map to a map", maps, {Dictionary{{"/a", Dictionary{}}}, Dictionary{}}, false},
      {"optional string absent", optional, {}, true},
      {"optional string present", optional, {"message"}, true},
      {"optional string empty", optional, {""}, true},
      {"optional string as data", optional, {PropertyList::Data{}}, false},
      {"two strings for one", optional, {"a", "b"}, false},
      {"no arguments for none", {}, {}, true},
      {"an argument for none", {}, {1}, false},
  };
  // Kinds are matched without conversion: 27.0 is no integer, and neither is 2^63, one more than a
  // signed 64-bit number can hold. An optional string may be missing or empty, but if something is
  // there it must be a single string.
  for (const auto& row : cases) EXPECT_EQ(Interface::matches(row.kinds, row.values), row.matches) << row.label;
}

TEST(InterfaceTest, FindsOnlyTheSelectorsItWasGiven) {
  const Interface interface({{"a:withReply:", {ValueKind::integer}, {}}, {"b", {}, {ValueKind::integer}}});
  ASSERT_NE(interface.find("a:withReply:"), nullptr);
  EXPECT_EQ(interface.find("a:withReply:")->arguments, Kinds{ValueKind::integer});
  // The selector is compared whole: a leading part, another case or an empty text finds nothing.
  EXPECT_EQ(interface.find("a:"), nullptr);
  EXPECT_EQ(interface.find("A:withReply:"), nullptr);
  EXPECT_EQ(interface.find(""), nullptr);
}

}  // namespace
}  // namespace vantle::platform::ipc
