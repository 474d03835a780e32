/*
 * Checks that PropertyListReader::read gives the same value for binary and XML input, and that
 * input of neither form ends in an error.
 */
#include "platform/plist/PropertyListReader.h"

#include <gtest/gtest.h>

#include "platform/plist/BinaryPropertyList.h"
#include "tests/platform/plist/PropertyListSamples.h"

namespace vantle::platform {
namespace {

TEST(PropertyListReaderTest, TellsTheFormatsApartByTheBinaryHeader) {
  const PropertyList value = testing::dictionaryOf({{"Label", "com.example.job"}, {"Disabled", true}});
  EXPECT_EQ(PropertyListReader::read(BinaryPropertyList::write(value).value()).value(), value);

  // The text starts at the plist element, with no XML declaration or document type, and must still
  // be accepted.
  const std::string xml = "<plist><dict><key>Label</key><string>com.example.job</string>"
                          "<key>Disabled</key><true/></dict></plist>";
  EXPECT_EQ(PropertyListReader::read(testing::bytesOf(xml)).value(), value);
  EXPECT_EQ(PropertyListReader::read(testing::bytesOf("\xEF\xBB\xBF" + xml)).value(), value);  // a byte-order mark

  // Neither format: the XML reader gives the error.
  EXPECT_FALSE(PropertyListReader::read(testing::bytesOf("bplist01")).has_value());
  EXPECT_FALSE(PropertyListReader::read(testing::bytesOf("{ Label = x; }")).has_value());
  // Empty input is shorter than the header and must give an error, not a read past its end.
  EXPECT_FALSE(PropertyListReader::read({}).has_value());
}

}  // namespace
}  // namespace vantle::platform
