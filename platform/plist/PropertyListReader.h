#pragma once

// Reads a property list in either format, telling them apart by the binary header:
// bytes that start with "bplist00" are binary, anything else is read as XML.
// Safe on untrusted bytes and from any thread (see BinaryPropertyList and XmlPropertyList).

#include <cstdint>
#include <expected>
#include <span>

#include "platform/plist/PropertyList.h"

namespace vantle::platform::PropertyListReader {

[[nodiscard]] std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes);

}  // namespace vantle::platform::PropertyListReader
