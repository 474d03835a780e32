/*
 * Holds the table of values and the helpers with which the property-list tests build, name and
 * measure their inputs. writeSampleExpressions stores the Python forms under the names from
 * caseName, and tests find the matching binary files through the same index. nestedArrays and
 * nestingDepth are counterparts: a value built with n levels measures n.
 */
#pragma once

// Values shared by the property-list tests: a labelled table with each value's Python
// form for the cross-checks against plistlib (tests/support/Plistlib.h).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "tests/support/Plistlib.h"

namespace vantle::testing {

using platform::PropertyList;

// value and python are written side by side and must denote the same thing, down to integer
// against real, or the cross-checks with plistlib fail.
struct PropertyListSample {
  std::string label;
  PropertyList value;
  std::string python;  // the same value as a Python expression
};

inline PropertyList dictionaryOf(std::initializer_list<PropertyList::Dictionary::Entry> entries) {
  return PropertyList(PropertyList::Dictionary(entries));
}

inline PropertyList arrayOf(std::vector<PropertyList> items) { return PropertyList(std::move(items)); }

inline const std::vector<PropertyListSample>& propertyListSamples() {
  // Built on the first call and kept for the rest of the program, so references into the table
  // stay valid and an index means the same sample throughout.
  static const std::vector<PropertyListSample> samples = [] {
    std::vector<PropertyListSample> s;
    // Seconds count from 2001-01-01: reference(0) is that midnight, and -978307200 is the start of
    // 1970.
    const auto reference = [](long long seconds) { return PropertyList(PropertyList::Date{static_cast<double>(seconds)}); };
    s.push_back({"integers at every width boundary",
                 arrayOf({0, 1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL}),
                 "[0, 1, 255, 256, 65535, 65536, 4294967295, 4294967296]"});
    s.push_back({"negative integers", arrayOf({-1, -128, -65536, std::numeric_limits<std::int64_t>::min()}),
                 "[-1, -128, -65536, -9223372036854775808]"});
    s.push_back({"largest signed and unsigned integers",
                 arrayOf({std::numeric_limits<std::int64_t>::max(),
                          std::uint64_t{9223372036854775808ULL}, std::numeric_limits<std::uint64_t>::max()}),
                 "[9223372036854775807, 9223372036854775808, 18446744073709551615]"});
    // Lengths 14 and 15 lie on either side of a format limit: up to 14 the count fits in the
    // string's marker byte, from 15 it follows separately.
    s.push_back({"ASCII and empty strings", arrayOf({"", "a", "Example.app", std::string(14, 'x'), std::string(15, 'y')}),
                 "['', 'a', 'Example.app', 'x' * 14, 'y' * 15]"});
    // The doubled backslashes put the escape itself into the expression, so Python resolves it and
    // the text stays ASCII.
    s.push_back({"non-ASCII strings", arrayOf({"caf\u00e9", "\u4e2d\u6587", "Ren\u00e9e\u2019s Mac"}),
                 "['caf\\u00e9', '\\u4e2d\\u6587', 'Ren\\u00e9e\\u2019s Mac']"});
    // The last string has 21 characters but 22 UTF-16 units, so a count taken in characters would
    // come out wrong.
    s.push_back({"astral-plane strings", arrayOf({"\U0001F600", "a\U0001D11Eb", std::string(20, 'z') + "\U0001F4A9"}),
                 "['\\U0001F600', 'a\\U0001D11Eb', 'z' * 20 + '\\U0001F4A9']"});
    s.push_back({"a long string", PropertyList(std::string(1000, 'q')), "'q' * 1000"});
    {
      PropertyList::Data all;
      for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
      s.push_back({"empty and full data", arrayOf({PropertyList::Data{}, all}), "[b'', bytes(range(256))]"});
    }
    // 5e-324 is the smallest positive double and 0.1 has no exact binary form, so a loss of
    // precision would show.
    s.push_back({"reals", arrayOf({0.0, -1.5, 1e300, 5e-324, 0.1}), "[0.0, -1.5, 1e300, 5e-324, 0.1]"});
    // Python holds True equal to 1, so an encoder that merged equal values without regard to type
    // would be noticed.
    s.push_back({"booleans beside integers", arrayOf({true, false, 1, 0}), "[True, False, 1, 0]"});
    s.push_back({"dates before, at and after 2001",
                 arrayOf({reference(-978307200), reference(-1), reference(0), reference(1), reference(758100615)}),
                 "[datetime.datetime(1970, 1, 1), datetime.datetime(2000, 12, 31, 23, 59, 59), "
                 "datetime.datetime(2001, 1, 1), datetime.datetime(2001, 1, 1, 0, 0, 1), "
                 "datetime.datetime(2025, 1, 9, 7, 30, 15)]"});
    s.push_back({"a date long before 1970", reference(-3124310400), "datetime.datetime(1901, 12, 31)"});
    s.push_back({"empty containers", arrayOf({PropertyList::Array{}, PropertyList::Dictionary{}}), "[[], {}]"});
    s.push_back({"an empty root dictionary", PropertyList(PropertyList::Dictionary{}), "{}"});
    // zeta before alpha and b before a are out of alphabetical order, so sorting the keys would be
    // noticed.
    s.push_back({"nested containers with keys in insertion order",
                 dictionaryOf({{"zeta", arrayOf({1, dictionaryOf({{"b", arrayOf({PropertyList::Array{}, PropertyList::Dictionary{}})},
                                                                    {"a", "x"}})})},
                               {"alpha", dictionaryOf({{"deeper", arrayOf({arrayOf({arrayOf({"leaf"})})})}})}}),
                 "{'zeta': [1, {'b': [[], {}], 'a': 'x'}], 'alpha': {'deeper': [[['leaf']]]}}"});
    {
      PropertyList::Dictionary many;
      std::string python = "{";
      for (int i = 0; i < 20; ++i) {
        many.set("key" + std::to_string(i), i * 1000);
        python += "'key" + std::to_string(i) + "': " + std::to_string(i * 1000) + ", ";
      }
      s.push_back({"a dictionary of twenty keys", PropertyList(std::move(many)), python + "}"});
    }
    {
      PropertyList::Array items;
      // The array and its 300 distinct strings make 301 objects, more than one-byte references can
      // number.
      for (int i = 0; i < 300; ++i) items.push_back("item " + std::to_string(i));
      s.push_back({"an array of 300 strings (two-byte references)", PropertyList(std::move(items)),
                   "['item ' + str(i) for i in range(300)]"});
    }
    {
      PropertyList::Array items;
      for (std::int64_t i = 0; i < 5000; ++i) items.push_back(i * 7919);
      // Both values are already the first two items, so an encoder that shares equal values has to
      // find them thousands of objects back.
      items.push_back(0);
      items.push_back(7919);
      s.push_back({"5000 distinct integers, then two repeated", PropertyList(std::move(items)),
                   "[i * 7919 for i in range(5000)] + [0, 7919]"});
    }
    s.push_back({"repeated values written once", arrayOf({"same", "same", 7, 7, "7", 7.0, true, 1}),
                 "['same', 'same', 7, 7, '7', 7.0, True, 1]"});
    // The reader's truncation test takes the table's last entry, so a sample added after this one
    // changes what that test cuts.
    s.push_back({"a ledger entry",
                 arrayOf({dictionaryOf({{"path", "/Applications/Example.app"},
                                        {"identity", dictionaryOf({{"device", -16777220},
                                                                   {"inode", std::uint64_t{18446744073709551610ULL}},
                                                                   {"birth", 1736407815123456789LL}})},
                                        {"volume", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                        {"user", 501},
                                        {"date", reference(758100615)}})}),
                 "[{'path': '/Applications/Example.app', 'identity': {'device': -16777220, "
                 "'inode': 18446744073709551610, 'birth': 1736407815123456789}, "
                 "'volume': '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0', 'user': 501, "
                 "'date': datetime.datetime(2025, 1, 9, 7, 30, 15)}]"});
    return s;
  }();
  return samples;
}

// The file name of case i in a plist_check.py folder, sorted as the table is.
inline std::string caseName(std::size_t i) {
  // Twenty digits and the terminator fit, enough for a 64-bit index. The padding, 7 as 007, keeps
  // the names in table order up to 999.
  char name[24];
  std::snprintf(name, sizeof name, "%03zu", i);
  return name;
}

// A prefix and a number, joined without `"text" + std::string`, which GCC 12 at -O3
// takes for an overlapping copy.
inline std::string numbered(std::string_view prefix, std::size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Writes each sample's Python form into a folder as the cases of plist_check.py.
inline void writeSampleExpressions(const std::string& folder) {
  const auto& samples = propertyListSamples();
  // The temporary stream closes at the end of its statement, so each file is written out before a
  // caller starts the script.
  for (std::size_t i = 0; i < samples.size(); ++i) std::ofstream(folder + "/" + caseName(i) + ".expr") << samples[i].python;
}

// How many levels of containers lie below the outermost, following each container's
// first item down; found without recursion, so it fits any stack.
inline std::size_t nestingDepth(const PropertyList& value) {
  // A scalar first item also counts as a level: ["x"] gives 1, just as [[]] does. The result is
  // the depth of containers when the chain of first items ends in an empty one, as in
  // nestedArrays.
  std::size_t depth = 0;
  for (const PropertyList* at = &value;; ++depth) {
    if (const auto* items = at->array(); items != nullptr && !items->empty()) {
      at = &items->front();
    } else if (const auto* dictionary = at->dictionary(); dictionary != nullptr && !dictionary->empty()) {
      at = &dictionary->begin()->second;
    } else {
      return depth;
    }
  }
}

// Arrays inside arrays, levels deep below the outermost, the innermost empty.
inline PropertyList nestedArrays(std::size_t levels) {
  // Works from the innermost array outwards and moves each one into the next. nestedArrays(2) is
  // [[[]]], three arrays in all.
  PropertyList value = PropertyList::Array{};
  for (std::size_t i = 0; i < levels; ++i) {
    PropertyList::Array outer;
    outer.push_back(std::move(value));
    value = PropertyList(std::move(outer));
  }
  return value;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  // A literal's closing NUL is left out, so "bplist00" gives exactly the 8 header bytes.
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace vantle::testing
