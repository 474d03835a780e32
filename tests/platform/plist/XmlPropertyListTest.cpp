/*
 * Checks the XML property list reader on text written here and on files that Python's plistlib
 * produces. Most tests are tables: each row is wrapped by plist() or given raw, read through
 * readText(), and then compared with an expected value or required to fail. Comparisons go through
 * describe(), which shows key order, because equality of values ignores it. The nesting tests run
 * the reader on a small thread stack, where too much recursion ends the whole test program.
 */
#include "platform/plist/XmlPropertyList.h"

#include <gtest/gtest.h>

#include "platform/plist/BinaryPropertyList.h"
#include "tests/platform/plist/PropertyListSamples.h"
#include "tests/platform/plist/SmallStack.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

using testing::arrayOf;
using testing::bytesOf;
using testing::dictionaryOf;

// Passes the text on untouched, so a test can give input with no XML declaration, no plist element
// or nothing at all.
std::expected<PropertyList, PropertyListError> readText(std::string_view text) {
  return XmlPropertyList::read(bytesOf(text));
}

// Puts the body inside the usual header without escaping it, so it may hold any markup, broken
// markup included. The header names an external DTD, which changes how expat treats undeclared
// entities; tests that need another prologue write the whole document themselves.
std::string plist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)") + std::string(body) + "\n</plist>\n";
}

TEST(XmlPropertyListTest, ReadsALaunchdJobFile) {
  const auto value = readText(plist(R"(<dict>
	<key>Label</key>
	<string>com.example.agent</string>
	<key>ProgramArguments</key>
	<array>
		<string>/Library/Application Support/Example/agent</string>
		<string>--daemon</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>KeepAlive</key>
	<false/>
	<key>StartInterval</key>
	<integer>3600</integer>
	<key>MachServices</key>
	<dict>
		<key>com.example.agent.xpc</key>
		<true/>
	</dict>
</dict>)"));
  // A failed ASSERT leaves the test here, before the value that is not there would be dereferenced
  // below.
  ASSERT_TRUE(value.has_value()) << value.error().message;
  const PropertyList expected = dictionaryOf({
      {"Label", "com.example.agent"},
      {"ProgramArguments", arrayOf({"/Library/Application Support/Example/agent", "--daemon"})},
      {"RunAtLoad", true},
      {"KeepAlive", false},
      {"StartInterval", 3600},
      {"MachServices", dictionaryOf({{"com.example.agent.xpc", true}})},
  });
  EXPECT_EQ(describe(*value), describe(expected));  // key order kept
}

TEST(XmlPropertyListTest, ReadsEveryValueForm) {
  struct Case {
    const char* label;
    std::string body;
    PropertyList expected;
  };
  // Dates are seconds from 2001: 2025-01-09T07:30:15Z is 8774 days and 27015 seconds later,
  // 758073600 + 27015 = 758100615, and 2000-02-29 is 307 days earlier, -26524800. In the base64
  // row AAEC gives the bytes 0, 1, 2 and Aw== gives 3, with the line breaks and tabs between them
  // skipped. The integer rows touch both ends of the range, -2^63 and 2^64 - 1.
  const Case cases[] = {
      {"a decimal integer with spaces around it", "<integer> 42\n</integer>", 42},
      {"a negative integer", "<integer>-9223372036854775808</integer>", std::numeric_limits<std::int64_t>::min()},
      {"an unsigned integer above the signed range", "<integer>18446744073709551615</integer>",
       std::numeric_limits<std::uint64_t>::max()},
      {"a hexadecimal integer", "<integer>0x1F</integer>", 31},
      {"a real with an exponent", "<real>-2.5e3</real>", -2500.0},
      {"a whole real", "<real>7</real>", 7.0},
      {"an infinite real", "<real>inf</real>", std::numeric_limits<double>::infinity()},
      {"a full date", "<date>2025-01-09T07:30:15Z</date>", PropertyList::Date{758100615}},
      {"a date of a year alone", "<date>2001Z</date>", PropertyList::Date{0}},
      {"a leap day", "<date>2000-02-29T00:00:00Z</date>", PropertyList::Date{-26524800}},
      // The extremes text can hold are finite, as every date the binary form accepts.
      {"the latest date text can hold", "<date>9999-12-31T23:59:59Z</date>", PropertyList::Date{252423993599}},
      {"the earliest date text can hold", "<date>0000-01-01T00:00:00Z</date>", PropertyList::Date{-63145526400}},
      {"data in lines", "<data>\n\tAAEC\n\tAw==\n</data>", PropertyList::Data{0, 1, 2, 3}},
      {"empty data", "<data></data>", PropertyList::Data{}},
      {"an empty string", "<string/>", ""},
      {"the predefined entities, character references and non-ASCII text",
       "<string>a &lt;b&gt; &amp; &apos;c&quot; &#x1F600;&#233; caf\u00e9</string>",
       "a <b> & 'c\" \U0001F600\u00e9 caf\u00e9"},
      {"empty containers", "<array><dict/><array/></array>", arrayOf({PropertyList::Dictionary{}, PropertyList::Array{}})},
      {"a repeated key keeps its first place and last value",
       "<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><integer>2</integer></dict>",
       dictionaryOf({{"a", 2}, {"b", true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto value = readText(plist(c.body));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    // Describing both sides also catches a wrong order of keys, which plain equality would let
    // through in the repeated key row.
    EXPECT_EQ(describe(*value), describe(c.expected));
  }
  // A bare value without the plist element is read too.
  EXPECT_EQ(readText("<string>bare</string>").value(), PropertyList("bare"));
}

TEST(XmlPropertyListTest, RepeatedKeysKeepTheirFirstPlaceAndTheirLastValue) {
  struct Case {
    const char* label;
    std::size_t keys;
  };
  // Small dictionaries and large ones, whose keys the reader finds through an index.
  const Case cases[] = {{"three keys", 3}, {"forty keys", 40}, {"a thousand keys", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string body = "<dict>";
    PropertyList::Dictionary expected;
    // Each value written is a new number, so a value left over from an earlier occurrence of the
    // key cannot pass for the last one.
    std::int64_t count = 0;
    for (std::size_t i = 0; i < c.keys; ++i) {
      // With three keys the numbers run 0, 0, 1, 0, 2, 1 and take the values 0 to 5. The result
      // must be k0 = 3, k1 = 5, k2 = 4, in that order, since a repeat does not move its key.
      for (const std::size_t k : {i, i / 2}) {  // every key, then one from earlier again
        body.append("<key>").append(testing::numbered("k", k)).append("</key>");
        body.append("<integer>").append(std::to_string(count)).append("</integer>");
        // The expected dictionary is built by the same sequence of sets, relying on set() to
        // replace in place. The count goes up only here, after the text above has used it, so both
        // sides hold the same value.
        expected.set(testing::numbered("k", k), count++);
      }
    }
    const auto value = readText(plist(body + "</dict>"));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(describe(*value), describe(PropertyList(expected)));
  }
}

TEST(XmlPropertyListTest, RejectsMalformedDocuments) {
  struct Case {
    const char* label;
    std::string text;
  };
  // The integer rows lie one step outside the range: 2^64 and -2^63 - 1. In the row with internal
  // entities, b would expand to six times ten letters, only 60 characters, so it must be refused
  // for its declarations and not for its size. Rows that need a broken or special prologue do
  // without plist().
  const Case cases[] = {
      {"empty input", ""},
      {"not XML", "bplist00 or anything else"},
      {"an empty plist", plist("")},
      {"two root values", plist("<true/><false/>")},
      {"unclosed elements", "<plist><dict><key>a</key>"},
      {"a key without a value", plist("<dict><key>a</key></dict>")},
      {"a value without a key", plist("<dict><string>a</string></dict>")},
      {"two keys in a row", plist("<dict><key>a</key><key>b</key><true/></dict>")},
      {"a key in an array", plist("<array><key>a</key></array>")},
      {"an unknown element", plist("<set/>")},
      {"an element inside a string", plist("<string>a<b/>c</string>")},
      {"a plist inside a value", plist("<array><plist/></array>")},
      {"a word for an integer", plist("<integer>twelve</integer>")},
      {"an integer above 64 bits", plist("<integer>18446744073709551616</integer>")},
      {"an integer below the signed range", plist("<integer>-9223372036854775809</integer>")},
      {"a sign and nothing else", plist("<integer>-</integer>")},
      {"a bad real", plist("<real>1.5.2</real>")},
      {"a date without its zone", plist("<date>2025-01-09T07:30:15</date>")},
      {"a date of month 13", plist("<date>2025-13-01T00:00:00Z</date>")},
      {"February 29 in a common year", plist("<date>2025-02-29T00:00:00Z</date>")},
      {"base64 with a stray character", plist("<data>AA*A</data>")},
      {"base64 after its padding", plist("<data>AA==AA</data>")},
      {"an internal entity declaration",
       R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]><plist><string>&b;</string></plist>)"},
      {"an external entity", R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY x SYSTEM "file:///etc/passwd">]><plist><string>&x;</string></plist>)"},
  };
  for (const auto& c : cases) {
    const auto value = readText(c.text);
    // The message is evaluated only when the expectation fails, that is when there is a value, so
    // dereferencing it there is valid.
    EXPECT_FALSE(value.has_value()) << c.label << " read as " << describe(*value);
  }
}

// Under an external DTD, as launchd files name one, expat cannot tell an undeclared
// entity from one declared there and skips it: "com.example.&foo;x" read as
// "com.example.x". Text the reader cannot know must make the file unreadable.
TEST(XmlPropertyListTest, RefusesEntitiesItCannotExpand) {
  struct Case {
    const char* label;
    std::string text;
  };
  // Rows made with plist() name an external DTD, so expat skips the entity instead of failing by
  // itself. In the last row bar is declared, but after a parameter entity that is not read, and
  // from there on a non-validating parser may no longer use declarations. The row with no DTD
  // covers the case where an undeclared entity is an XML error in its own right.
  const Case cases[] = {
      {"in a string", plist("<string>com.example.&foo;x</string>")},
      {"in a key", plist("<dict><key>Label&foo;</key><string>x</string></dict>")},
      {"alone in a string", plist("<array><string>&foo;</string></array>")},
      {"in a string outside any value", plist("<dict>&foo;<key>a</key><true/></dict>")},
      {"with no DTD at all", "<plist><string>com.example.&foo;x</string></plist>"},
      {"declared beside an external DTD",
       R"(<?xml version="1.0"?><!DOCTYPE plist SYSTEM "PropertyList-1.0.dtd" [<!ENTITY foo "bar">]>)"
       "<plist><string>com.example.&foo;x</string></plist>"},
      {"declared after an unread parameter entity",
       R"(<?xml version="1.0"?><!DOCTYPE plist [%foo;<!ENTITY bar "x">]>)"
       "<plist><string>com.example.&bar;x</string></plist>"},
  };
  for (const auto& c : cases) {
    const auto value = readText(c.text);
    EXPECT_FALSE(value.has_value()) << c.label << " read as " << describe(*value);
  }
}

// Containers each holding the next, levels deep below the outermost: arrays, or
// dictionaries holding the next under the key "k".
std::string nested(std::size_t levels, bool dictionaries) {
  std::string text;
  // Both loops include i == levels, so there is one container more than levels: nested(2, false)
  // opens three arrays. The innermost dictionary gets no key, because a key without a value would
  // make the text malformed.
  for (std::size_t i = 0; i <= levels; ++i) text += dictionaries ? (i < levels ? "<dict><key>k</key>" : "<dict>") : "<array>";
  for (std::size_t i = 0; i <= levels; ++i) text += dictionaries ? "</dict>" : "</array>";
  return text;
}

// Read on the smallest stack the project gives a thread, and dropped there: expat keeps
// open elements on the heap and so does the reader.
TEST(XmlPropertyListTest, NestingToTheLimitIsReadOnTheSmallestThreadStack) {
  struct Case {
    const char* label;
    std::string text;
  };
  // The texts are built here on the test's own stack, so only reading and dropping the values use
  // the small one. The rows with and without a plist element share the same limit, as that element
  // is not a level of nesting.
  const Case cases[] = {
      {"arrays", plist(nested(BinaryPropertyList::maximumDepth, false))},
      {"dictionaries", plist(nested(BinaryPropertyList::maximumDepth, true))},
      {"arrays with no plist element around them", nested(BinaryPropertyList::maximumDepth, false)},
  };
  ASSERT_TRUE(testing::runOnSmallStack([&cases] {
    for (const auto& c : cases) {
      // The trace belongs to the thread that sets it, so it has to be set inside the body to label
      // failures reported there.
      SCOPED_TRACE(c.label);
      // Declared inside the loop, so each value is also destroyed on the small stack before the
      // next text is read.
      const auto value = readText(c.text);
      // This returns from the lambda only: the remaining rows are skipped and the thread still
      // ends normally, with the failure recorded.
      ASSERT_TRUE(value.has_value()) << value.error().message;
      EXPECT_EQ(testing::nestingDepth(*value), BinaryPropertyList::maximumDepth);
    }
  }));
}

TEST(XmlPropertyListTest, NestingBeyondTheLimitEndsInAnErrorOnTheSmallestThreadStack) {
  struct Case {
    const char* label;
    std::string text;
  };
  std::string unclosed;
  // These arrays are never closed, so the text would be refused at its end in any case; what this
  // row tests is that getting there does not exhaust the stack.
  for (int i = 0; i < 100000; ++i) unclosed += "<array>";
  // One level above the limit must already fail, which together with the test before pins the
  // limit exactly. The closed arrays 100000 deep are well formed, so nothing but their depth can
  // refuse them.
  const Case cases[] = {
      {"arrays one level too deep", plist(nested(BinaryPropertyList::maximumDepth + 1, false))},
      {"dictionaries one level too deep", plist(nested(BinaryPropertyList::maximumDepth + 1, true))},
      {"arrays with no plist element, one level too deep", nested(BinaryPropertyList::maximumDepth + 1, false)},
      {"arrays 100000 deep, never closed", plist(unclosed)},
      {"arrays 100000 deep", plist(nested(100000, false))},
  };
  ASSERT_TRUE(testing::runOnSmallStack([&cases] {
    for (const auto& c : cases) EXPECT_FALSE(readText(c.text).has_value()) << c.label;
  }));
}

TEST(XmlPropertyListTest, ReadsWhatPlistlibWritesWithEqualValues) {
  testing::TemporaryFolder folder;
  const auto& samples = testing::propertyListSamples();
  // The samples go into the folder as expressions first; the check run next turns them into the
  // XML files that the loop reads.
  testing::writeSampleExpressions(folder.path());
  const auto run = testing::runPlistCheck("write", folder.path());
  // Stops here with the script's output if it failed, rather than reporting missing files one
  // sample at a time.
  ASSERT_EQ(run.status, 0) << run.output;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].label);
    // A file is matched to its sample by index alone, through caseName(i), so the list must keep
    // one order for writing and reading.
    const auto value = XmlPropertyList::read(testing::readBytes(folder / (testing::caseName(i) + ".py.xml")));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(describe(*value), describe(samples[i].value));
  }
}

}  // namespace
}  // namespace vantle::platform
