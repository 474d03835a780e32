/*
 * Tests the decoding of binary property lists against plistlib's output, hand-built files, deep
 * nesting and damaged bytes. The craft helpers assemble files byte by byte, while encode goes
 * through the project's own writer. The bytes then go to BinaryPropertyList::read, and the tests
 * look for the right value or for an error. Where key order matters, values are compared through
 * describe, since dictionary equality disregards order.
 */
#include "platform/plist/BinaryPropertyList.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "tests/platform/plist/PropertyListSamples.h"
#include "tests/platform/plist/SmallStack.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

using testing::arrayOf;
using testing::bytesOf;
using testing::dictionaryOf;
using Bytes = std::vector<std::uint8_t>;

// A failed write is recorded as a test failure and yields an empty vector, so callers may go on
// with zero bytes.
Bytes encode(const PropertyList& value) {
  auto bytes = BinaryPropertyList::write(value);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes.value_or(Bytes{});
}

// A file from raw object bytes: a header, the objects, an offset table and a trailer.
Bytes craft(const std::vector<Bytes>& objects, std::uint64_t top = 0, std::uint8_t refSize = 1,
            std::uint8_t offsetSize = 1, std::optional<std::uint64_t> objectCount = std::nullopt,
            std::optional<std::uint64_t> tableOffset = std::nullopt) {
  // The header takes 8 bytes, so the first object starts at offset 8. A given count or table
  // offset replaces the true one, which lets a test make the trailer disagree with the contents.
  Bytes out = bytesOf("bplist00");
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), object.begin(), object.end());
  }
  const std::uint64_t table = out.size();
  // Writes the low size bytes, highest first: 0x0102 in two bytes gives 01 02. Higher bytes are
  // dropped, so with one-byte offsets an object must start below 256 to be found.
  const auto bigEndian = [&out](std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  };
  for (const auto offset : offsets) bigEndian(offset, offsetSize);
  // The trailer is 32 bytes: six zeros, the two sizes and three eight-byte numbers. Tests that
  // patch it count from the end, so its layout must stay as it is.
  out.insert(out.end(), 6, 0);
  out.push_back(offsetSize);
  out.push_back(refSize);
  bigEndian(objectCount.value_or(objects.size()), 8);
  bigEndian(top, 8);
  bigEndian(tableOffset.value_or(table), 8);
  return out;
}

// Containers each holding the next, the last one empty: arrays, or dictionaries that
// hold the next under the key "k". Four-byte references and offsets.
Bytes craftNested(std::size_t containers, bool dictionaries) {
  const auto fourBytes = [](Bytes& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  std::vector<Bytes> objects;
  // Container i refers to container i + 1. With three containers, objects 0 and 1 each hold the
  // next, object 2 is empty and object 3 is the key, which makes two levels below the outermost.
  for (std::size_t i = 0; i + 1 < containers; ++i) {
    Bytes object{static_cast<std::uint8_t>(dictionaries ? 0xD1 : 0xA1)};
    if (dictionaries) fourBytes(object, containers);  // the key, after the containers
    fourBytes(object, i + 1);
    objects.push_back(object);
  }
  objects.push_back({static_cast<std::uint8_t>(dictionaries ? 0xD0 : 0xA0)});
  // The key object is added for arrays too, where nothing refers to it. It has to come last,
  // because the dictionaries name it by the number of containers.
  objects.push_back({0x51, 'k'});
  return craft(objects, 0, 4, 4);
}

// A dictionary of one key object and one value object per pair, in this order, repeated
// keys included, with two-byte references and four-byte offsets.
Bytes craftDictionary(const std::vector<std::pair<std::string, std::uint16_t>>& pairs) {
  const auto n = static_cast<std::uint16_t>(pairs.size());
  const auto twoBytes = [](Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  };
  // Up to 14 pairs fit in the marker's low four bits; 15 there means that an integer object with
  // the count follows. For 40 pairs this gives DF 11 00 28.
  Bytes dictionary = n < 15 ? Bytes{static_cast<std::uint8_t>(0xD0 | n)} : Bytes{0xDF, 0x11};
  if (n >= 15) twoBytes(dictionary, n);
  // Key references come first, then value references: two pairs give 1 2 3 4, with the keys in
  // objects 1 and 2. Object 0 is the dictionary itself. The two loops below must append in that
  // order, and 2 * n has to fit in 16 bits.
  for (std::uint16_t i = 0; i < 2 * n; ++i) twoBytes(dictionary, static_cast<std::uint16_t>(1 + i));
  std::vector<Bytes> objects{dictionary};
  for (const auto& [key, value] : pairs) {
    Bytes text{static_cast<std::uint8_t>(0x50 | key.size())};  // keys shorter than 15 bytes
    text.insert(text.end(), key.begin(), key.end());
    objects.push_back(text);
  }
  for (const auto& [key, value] : pairs) {
    Bytes number{0x11};
    twoBytes(number, value);
    objects.push_back(number);
  }
  return craft(objects, 0, 2, 4);
}

// ---- Agreement with plistlib --------------------------------------------------------

TEST(BinaryPropertyListReaderTest, ReadsWhatPlistlibWritesWithEqualValues) {
  testing::TemporaryFolder folder;
  const auto& samples = testing::propertyListSamples();
  testing::writeSampleExpressions(folder.path());
  // The expressions must be in the folder before this run, which leaves the .py.bplist files that
  // are read below.
  const auto run = testing::runPlistCheck("write", folder.path());
  ASSERT_EQ(run.status, 0) << run.output;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].label);
    const auto value = BinaryPropertyList::read(testing::readBytes(folder / (testing::caseName(i) + ".py.bplist")));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(describe(*value), describe(samples[i].value));  // keys in order, integers by width-free value
    EXPECT_EQ(*value, samples[i].value);
  }
}

// ---- The reader on hostile input ----------------------------------------------------

TEST(BinaryPropertyListReaderTest, AcceptsWhatThePlatformWritesThatWeNeverWrite) {
  struct Case {
    const char* label;
    Bytes file;
    PropertyList expected;
  };
  // 3FC00000 is 1.5 as a four-byte float. 5F 11 00 03 puts a count of 3 in a separate integer,
  // although the marker could hold it. D2 01 01 02 03 names object 1 as the key of both pairs,
  // with values from objects 2 and 3, so k ends as 2.
  const Case cases[] = {
      {"a four-byte real", craft({{0x22, 0x3F, 0xC0, 0x00, 0x00}}), 1.5},
      {"a negative value in sixteen bytes", craft({{0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}}),
       -2},
      {"a count in a two-byte integer", craft({{0x5F, 0x11, 0x00, 0x03, 'a', 'b', 'c'}}), "abc"},
      {"two-byte offsets and references", craft({{0xA1, 0x00, 0x01}, {0x09}}, 0, 2, 2), arrayOf({true})},
      {"a repeated key keeps its first place and last value",
       craft({{0xD2, 1, 1, 2, 3}, {0x51, 'k'}, {0x10, 1}, {0x10, 2}}), dictionaryOf({{"k", 2}})},
      {"a lone surrogate reads as the replacement character", craft({{0x61, 0xD8, 0x00}}), "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto value = BinaryPropertyList::read(c.file);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, c.expected) << describe(*value);
  }
}

TEST(BinaryPropertyListReaderTest, RepeatedKeysKeepTheirFirstPlaceAndTheirLastValue) {
  struct Case {
    const char* label;
    std::size_t keys;
  };
  // Small dictionaries and large ones, whose keys the reader finds through an index.
  const Case cases[] = {{"three keys", 3}, {"forty keys", 40}, {"a thousand keys", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::pair<std::string, std::uint16_t>> pairs;
    PropertyList::Dictionary expected;
    for (std::size_t i = 0; i < c.keys; ++i) {
      for (const std::size_t k : {i, i / 2}) {  // every key, then one from earlier again
        // The value is the pair's position, so it tells which setting won. Three keys give k0=0,
        // k0=1, k1=2, k0=3, k2=4, k1=5, which must read as k0=3, k1=5, k2=4.
        const auto value = static_cast<std::uint16_t>(pairs.size());
        pairs.emplace_back(testing::numbered("k", k), value);
        expected.set(testing::numbered("k", k), value);
      }
    }
    const auto value = BinaryPropertyList::read(craftDictionary(pairs));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(describe(*value), describe(PropertyList(expected)));
  }
}

TEST(BinaryPropertyListReaderTest, RefusesDatesThatAreNotFinite) {
  // A date is a double; converting NaN or an infinity to a clock time is undefined.
  const auto dateOf = [](std::uint64_t bits) {
    Bytes object{0x33};
    for (int shift = 56; shift >= 0; shift -= 8) object.push_back(static_cast<std::uint8_t>(bits >> shift));
    return craft({object});
  };
  struct Case {
    const char* label;
    std::uint64_t bits;
  };
  // An exponent of all ones marks a double that is not finite: with a zero fraction it is an
  // infinity, otherwise a NaN. The sign bit changes neither.
  const Case refused[] = {
      {"NaN", 0x7FF8000000000000},
      {"NaN with a payload and the sign bit", 0xFFF0000000000001},
      {"infinity", 0x7FF0000000000000},
      {"minus infinity", 0xFFF0000000000000},
  };
  for (const auto& c : refused) {
    const auto value = BinaryPropertyList::read(dateOf(c.bits));
    EXPECT_FALSE(value.has_value()) << c.label << " read as " << describe(*value);
  }
  const Case accepted[] = {
      {"the largest finite double", 0x7FEFFFFFFFFFFFFF},
      {"the lowest finite double", 0xFFEFFFFFFFFFFFFF},
      {"minus zero", 0x8000000000000000},
  };
  for (const auto& c : accepted) {
    const auto value = BinaryPropertyList::read(dateOf(c.bits));
    ASSERT_TRUE(value.has_value()) << c.label << ": " << value.error().message;
    // Compared by bits, since minus zero equals zero and a lost sign would pass an ordinary
    // comparison.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value->date()->secondsSinceReferenceDate), c.bits) << c.label;
  }
  // Reals stay what they are, NaN included.
  const auto real = BinaryPropertyList::read(craft({{0x23, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}));
  ASSERT_TRUE(real.has_value()) << real.error().message;
  EXPECT_TRUE(std::isnan(real->real().value()));
}

TEST(BinaryPropertyListReaderTest, RejectsMalformedFiles) {
  const Bytes good = craft({{0xA1, 0x01}, {0x10, 0x05}});
  Bytes badRefSize = good;
  // Counted from the end, the three eight-byte numbers take 24 bytes, so the reference size is the
  // 25th byte and the offset size the 26th.
  badRefSize[badRefSize.size() - 25] = 3;
  Bytes badOffsetSize = good;
  badOffsetSize[badOffsetSize.size() - 26] = 0;
  struct Case {
    const char* label;
    Bytes file;
  };
  // With a count of 2^64 - 1 and eight-byte offsets, the table size wraps in 64-bit arithmetic to
  // 2^64 - 8; adding the table offset 9 wraps again to 1, which would seem to fit. The objects cut
  // short are followed by an offset byte and the 32-byte trailer, so the end of the file is too
  // loose a bound for them. The sixteen-byte integer is 2^64, one above the largest unsigned
  // value.
  const Case cases[] = {
      {"empty", {}},
      {"the header alone", bytesOf("bplist00")},
      {"another version", [&] { Bytes b = good; b[7] = '1'; return b; }()},
      {"a reference size of three", badRefSize},
      {"an offset size of zero", badOffsetSize},
      {"no objects", craft({{0x09}}, 0, 1, 1, 0)},
      {"a top object past the count", craft({{0x09}}, 1)},
      {"an object count larger than the table", craft({{0x09}}, 0, 1, 1, 1000)},
      {"an object count beyond 64 bits of table", craft({{0x09}}, 0, 1, 8, ~std::uint64_t{0})},
      {"an offset table inside the header", craft({{0x09}}, 0, 1, 1, std::nullopt, 3)},
      {"an offset table past the trailer", craft({{0x09}}, 0, 1, 1, std::nullopt, 1u << 20)},
      {"an offset into the trailer", [] { Bytes b = craft({{0x09}}); b[9] = static_cast<std::uint8_t>(b.size() - 5); return b; }()},
      {"an offset into the header", [] { Bytes b = craft({{0x09}}); b[9] = 2; return b; }()},
      {"a reference past the objects", craft({{0xA1, 0x07}, {0x09}})},
      {"a direct cycle", craft({{0xA1, 0x00}})},
      {"a cycle through a dictionary", craft({{0xD1, 1, 2}, {0x51, 'k'}, {0xA1, 0x00}})},
      {"a key that is not a string", craft({{0xD1, 1, 1}, {0x10, 1}})},
      {"a key that refers to a container", craft({{0xD1, 0, 0}})},
      {"a null", craft({{0x00}})},
      {"a fill byte", craft({{0x0F}})},
      {"a UID", craft({{0x80, 0x01}})},
      {"a set", craft({{0xC0}})},
      {"an unknown type", craft({{0x70}})},
      {"an integer of 32 bytes", craft({{0x15, 0, 0}})},
      {"an integer cut short", craft({{0x13, 0, 0, 0}})},
      {"a sixteen-byte integer beyond 64 bits", craft({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"a real of one byte", craft({{0x20, 0}})},
      {"a real cut short", craft({{0x23, 0, 0}})},
      {"a date with a four-byte marker", craft({{0x32, 0, 0, 0, 0}})},
      {"a date cut short", craft({{0x33, 0, 0, 0, 0}})},
      {"a non-ASCII byte in an ASCII string", craft({{0x51, 0xE9}})},
      {"a string longer than the file", craft({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}})},
      {"a UTF-16 string with an odd byte", craft({{0x61, 0x00}})},
      {"data longer than the file", craft({{0x4F, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {"a count that is not an integer", craft({{0x5F, 0x51, 'a'}})},
      {"an array count beyond its references", craft({{0xAF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0}})},
      {"a dictionary count beyond its references", craft({{0xD3, 1, 1, 1}, {0x51, 'k'}})},
  };
  for (const auto& c : cases) {
    const auto value = BinaryPropertyList::read(c.file);
    EXPECT_FALSE(value.has_value()) << c.label << " read as " << describe(*value);
  }
}

// Read on the smallest stack the project gives a thread, and dropped there: nesting costs
// the reader heap, not stack, up to the limit and beyond it.
TEST(BinaryPropertyListReaderTest, NestingToTheLimitIsReadOnTheSmallestThreadStack) {
  struct Case {
    const char* label;
    Bytes file;
  };
  // maximumDepth counts the levels below the outermost container, so maximumDepth + 1 containers
  // just reach it. The files are built here, before the small stack is used.
  const Case cases[] = {
      {"arrays as the writer lays them out", encode(testing::nestedArrays(BinaryPropertyList::maximumDepth))},
      {"arrays", craftNested(BinaryPropertyList::maximumDepth + 1, false)},
      {"dictionaries", craftNested(BinaryPropertyList::maximumDepth + 1, true)},
  };
  ASSERT_TRUE(testing::runOnSmallStack([&cases] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      const auto value = BinaryPropertyList::read(c.file);
      ASSERT_TRUE(value.has_value()) << value.error().message;
      EXPECT_EQ(testing::nestingDepth(*value), BinaryPropertyList::maximumDepth);
    }
  }));
}

TEST(BinaryPropertyListReaderTest, NestingBeyondTheLimitEndsInAnErrorOnTheSmallestThreadStack) {
  struct Case {
    const char* label;
    Bytes file;
  };
  // One container more than the test above accepts. The 100000 arrays take about 500000 bytes,
  // which needs offsets wider than two bytes.
  const Case cases[] = {
      {"arrays one level too deep", craftNested(BinaryPropertyList::maximumDepth + 2, false)},
      {"dictionaries one level too deep", craftNested(BinaryPropertyList::maximumDepth + 2, true)},
      {"arrays 100000 deep", craftNested(100000, false)},
  };
  ASSERT_TRUE(testing::runOnSmallStack([&cases] {
    for (const auto& c : cases) {
      const auto value = BinaryPropertyList::read(c.file);
      EXPECT_FALSE(value.has_value()) << c.label;
    }
  }));
}

TEST(BinaryPropertyListReaderTest, SharedReferencesCannotExpandWithoutBound) {
  // Each array holds the next one twice: 64 levels would expand to 2^64 values.
  std::vector<Bytes> objects;
  // Both references go to object i + 1. The arrays take 192 bytes after the header, so the last
  // object starts at offset 200 and one-byte offsets still suffice.
  for (std::uint8_t i = 0; i < 64; ++i) objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  objects.push_back({0x51, 'x'});
  EXPECT_FALSE(BinaryPropertyList::read(craft(objects)).has_value());

  // A few levels of sharing, as plistlib writes for a list that appears twice, are fine.
  std::vector<Bytes> shallow(objects.end() - 4, objects.end());
  for (std::uint8_t i = 0; i < 3; ++i) shallow[i] = {0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)};
  const auto value = BinaryPropertyList::read(craft(shallow));
  ASSERT_TRUE(value.has_value()) << value.error().message;
  EXPECT_EQ(value->array()->size(), 2u);
}

TEST(BinaryPropertyListReaderTest, EveryTruncationEndsInAnError) {
  // The table's last sample mixes strings, integers, a date and nested dictionaries. The trailer
  // is found from the end of the file, so after a cut other bytes stand in its place.
  const Bytes whole = encode(testing::propertyListSamples().back().value);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const auto value = BinaryPropertyList::read(std::span(whole.data(), length));
    EXPECT_FALSE(value.has_value()) << "cut at " << length;
  }
}

TEST(BinaryPropertyListReaderTest, MutatedFilesEndInAValueOrAnError) {
  std::vector<Bytes> seeds;
  for (const auto& sample : testing::propertyListSamples()) seeds.push_back(encode(sample.value));
  // A fixed seed gives the same random numbers on each run, so a failing round can be repeated.
  std::mt19937 random(20250109);
  // bound must be above zero: for zero, bound - 1 wraps to the largest size_t and the result is
  // useless as an index. The mutation loop therefore stops once a file is empty.
  const auto pick = [&random](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0xA1, 0xD1, 0x5F, 0x4F, 0x14};
  std::size_t values = 0;
  std::size_t errors = 0;
  for (int round = 0; round < 6000; ++round) {
    Bytes file = seeds[pick(seeds.size())];
    const std::size_t mutations = 1 + pick(4);
    for (std::size_t m = 0; m < mutations && !file.empty(); ++m) {
      switch (pick(5)) {
        case 0: file[pick(file.size())] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
        case 1: file[pick(file.size())] = interesting[pick(std::size(interesting))]; break;
        case 2: {  // the trailer and offset table are where sizes and references live
          // 48 bytes cover the 32-byte trailer and up to 16 bytes before it, where the offset
          // table ends.
          const std::size_t tail = std::min<std::size_t>(file.size(), 48);
          file[file.size() - 1 - pick(tail)] = static_cast<std::uint8_t>(pick(256));
          break;
        }
        case 3: file.resize(pick(file.size())); break;
        case 4: file.insert(file.begin() + static_cast<std::ptrdiff_t>(pick(file.size())), static_cast<std::uint8_t>(pick(256))); break;
      }
    }
    const auto value = BinaryPropertyList::read(file);
    if (value) {
      ++values;
      // Whatever was read can be written again unless it holds text no encoder accepts.
      (void)BinaryPropertyList::write(*value);
    } else {
      ++errors;
      EXPECT_FALSE(value.error().message.empty());
    }
  }
  // Both outcomes must occur: if the mutations broke all files, or none, one branch of the loop
  // would go untested.
  EXPECT_GT(values, 0u);
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace vantle::platform
