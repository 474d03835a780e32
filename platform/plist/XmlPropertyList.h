#pragma once

// The XML property-list format, read with expat. Accepts a <plist> root holding one
// value (or a bare value as the root); keys in a dictionary keep their order and a
// repeated key keeps its first place and its last value. Of entities only the five
// predefined ones and character references are read: a declaration is refused, so no
// document can expand itself, and so is a reference to any other entity, which expat
// would skip silently under an external DTD such as launchd files name. Values nest at
// most BinaryPropertyList::maximumDepth levels below the root value; expat keeps open
// elements on the heap and so does the reader, so any thread's stack will do.
// A pure function, safe to call from any thread.

#include <cstdint>
#include <expected>
#include <span>

#include "platform/plist/PropertyList.h"

namespace vantle::platform::XmlPropertyList {

[[nodiscard]] std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes);

}  // namespace vantle::platform::XmlPropertyList
