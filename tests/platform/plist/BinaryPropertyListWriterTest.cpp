/*
 * Checks that the binary form written here is read correctly by plistlib, matches its bytes and
 * survives the project's own reader, and that values which cannot be written give an error.
 * Samples go through encode, or straight to BinaryPropertyList::write where a refusal is possible.
 * The layout tests look at the bytes from offset 8, where the first object follows the header. The
 * cross-checks need the Python expressions in the temporary folder before the script runs.
 */
#include "platform/plist/BinaryPropertyList.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/platform/plist/PropertyListSamples.h"
#include "tests/platform/plist/SmallStack.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const PropertyList& value) {
  auto bytes = BinaryPropertyList::write(value);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes.value_or(Bytes{});
}

// ---- Agreement with plistlib --------------------------------------------------------

TEST(BinaryPropertyListWriterTest, PlistlibReadsWhatWeWriteWithEqualValues) {
  testing::TemporaryFolder folder;
  const auto& samples = testing::propertyListSamples();
  testing::writeSampleExpressions(folder.path());
  // Each .bplist file shares its case name with an .expr file, which pairs the two. Both must be
  // in the folder before the check runs.
  for (std::size_t i = 0; i < samples.size(); ++i) testing::writeBytes(folder / (testing::caseName(i) + ".bplist"), encode(samples[i].value));
  const auto run = testing::runPlistCheck("check", folder.path());
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(BinaryPropertyListWriterTest, WritesTheSameBytesAsPlistlib) {
  testing::TemporaryFolder folder;
  const auto& samples = testing::propertyListSamples();
  testing::writeSampleExpressions(folder.path());
  const auto run = testing::runPlistCheck("write", folder.path());
  ASSERT_EQ(run.status, 0) << run.output;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].label);
    // plistlib lays objects out as the platform's encoder does; so must we.
    EXPECT_EQ(encode(samples[i].value), testing::readBytes(folder / (testing::caseName(i) + ".py.bplist")));
  }
}

TEST(BinaryPropertyListWriterTest, EverySampleSurvivesItsOwnRoundTrip) {
  for (const auto& sample : testing::propertyListSamples()) {
    SCOPED_TRACE(sample.label);
    const auto value = BinaryPropertyList::read(encode(sample.value));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(describe(*value), describe(sample.value));
  }
  // Fractions of a second survive in the binary form, unlike the XML one.
  const PropertyList date(PropertyList::Date{-0.25});
  // -0.25 is exact in binary, so the comparison can be strict; a date rounded to whole seconds
  // would fail it.
  EXPECT_EQ(BinaryPropertyList::read(encode(date)).value(), date);
}

// ---- The writer's layout ------------------------------------------------------------

TEST(BinaryPropertyListWriterTest, IntegersTakeTheSmallestWidthTheirValueNeeds) {
  struct Case {
    const char* label;
    PropertyList value;
    Bytes object;
  };
  // One, two and four bytes hold unsigned values (10 FF is 255), so -1 needs the eight-byte form,
  // which is signed. 2^63 no longer fits there and takes sixteen bytes.
  const Case cases[] = {
      {"zero in one byte", 0, {0x10, 0x00}},
      {"255 in one byte", 255, {0x10, 0xFF}},
      {"256 in two bytes", 256, {0x11, 0x01, 0x00}},
      {"65536 in four bytes", 65536, {0x12, 0x00, 0x01, 0x00, 0x00}},
      {"2^32 in eight bytes", 4294967296LL, {0x13, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"-1 as eight-byte two's complement", -1, {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"2^63 as sixteen bytes", std::uint64_t{1} << 63,
       {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = encode(c.value);
    // Keeps the iterator arithmetic below inside the vector, for instance when encode failed and
    // returned nothing.
    ASSERT_GT(bytes.size(), 8 + c.object.size());
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 8 + static_cast<std::ptrdiff_t>(c.object.size())), c.object);
  }
}

TEST(BinaryPropertyListWriterTest, StringsAreAsciiWhenTheyCanBeAndUtf16Otherwise) {
  // The marker's high half is 5 for ASCII and 6 for UTF-16, its low half the length, so 52 means
  // two ASCII characters. For UTF-16 the length counts units: one astral character gives 62, then
  // D83D and DE00.
  EXPECT_EQ(encode("ab")[8], 0x52);
  const Bytes accented = encode("\u00e9");
  EXPECT_EQ(Bytes(accented.begin() + 8, accented.begin() + 11), (Bytes{0x61, 0x00, 0xE9}));
  const Bytes astral = encode("\U0001F600");  // one code point, two UTF-16 units
  EXPECT_EQ(Bytes(astral.begin() + 8, astral.begin() + 13), (Bytes{0x62, 0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(BinaryPropertyListWriterTest, RefusesTextThatIsNotUtf8) {
  // In order: a byte that cannot start a sequence, a sequence cut short, the surrogate U+D800, an
  // overlong form of the slash, and U+110000, one past the last code point.
  for (const char* text : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(BinaryPropertyList::write(PropertyList(std::string(text))).has_value()) << text;
  }
}

TEST(BinaryPropertyListWriterTest, RefusesDatesTheReaderWouldRefuse) {
  for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
    // The date is the second item of an array, so its refusal has to fail the whole list, not just
    // a lone date.
    const PropertyList value = PropertyList::Array{1, PropertyList::Date{seconds}};
    EXPECT_FALSE(BinaryPropertyList::write(value).has_value()) << seconds;
  }
}

// Dictionaries inside dictionaries under the key "k", levels deep below the outermost.
PropertyList nestedDictionaries(std::size_t levels) {
  // Built from the inside out, each dictionary moved into the next, so deep values are not copied
  // again at each step. Zero levels give one empty dictionary.
  PropertyList value = PropertyList::Dictionary{};
  for (std::size_t i = 0; i < levels; ++i) {
    PropertyList::Dictionary outer;
    outer.set("k", std::move(value));
    value = PropertyList(std::move(outer));
  }
  return value;
}

TEST(BinaryPropertyListWriterTest, RefusesNestingTheReaderWouldRefuse) {
  const PropertyList value = testing::nestedArrays(BinaryPropertyList::maximumDepth + 1);
  EXPECT_FALSE(BinaryPropertyList::write(value).has_value());
}

// Written on the smallest stack the project gives a thread: nesting costs the writer
// heap, not stack.
TEST(BinaryPropertyListWriterTest, WritesNestingToTheLimitOnTheSmallestThreadStack) {
  const std::size_t limit = BinaryPropertyList::maximumDepth;
  struct Case {
    const char* label;
    PropertyList value;
    bool writable;
  };
  const Case cases[] = {
      {"arrays to the limit", testing::nestedArrays(limit), true},
      {"dictionaries to the limit", nestedDictionaries(limit), true},
      {"arrays one level too deep", testing::nestedArrays(limit + 1), false},
      {"dictionaries far too deep", nestedDictionaries(20 * limit), false},
  };
  // Results are collected outside the lambda, so that the checks below, which read the bytes back,
  // run on the ordinary stack.
  std::vector<std::expected<Bytes, PropertyListError>> written;
  ASSERT_TRUE(testing::runOnSmallStack([&cases, &written] {
    for (const auto& c : cases) written.push_back(BinaryPropertyList::write(c.value));
  }));
  ASSERT_EQ(written.size(), std::size(cases));
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    ASSERT_EQ(written[i].has_value(), cases[i].writable);
    if (written[i]) {
      EXPECT_EQ(testing::nestingDepth(BinaryPropertyList::read(*written[i]).value()), limit);
    }
  }
}

}  // namespace
}  // namespace vantle::platform
