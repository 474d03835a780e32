/*
 * Hands the bytes to the binary reader when they carry its header and otherwise to the XML reader,
 * returning either's result or error unchanged.
 */
#include "platform/plist/PropertyListReader.h"

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/XmlPropertyList.h"

namespace vantle::platform::PropertyListReader {

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  if (BinaryPropertyList::hasHeader(bytes)) return BinaryPropertyList::read(bytes);
  return XmlPropertyList::read(bytes);
}

}  // namespace vantle::platform::PropertyListReader
