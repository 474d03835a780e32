#pragma once

// The layout of bplist00 shared by the readers and the writers: the header, the trailer's
// size, the marker bytes that open each object, and the reasons every writer gives for
// what no reader could read back. Constants only; nothing to call.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantle::platform::BinaryPropertyListFormat {

inline constexpr std::string_view header = "bplist00";
inline constexpr std::size_t trailerSize = 32;

// Marker bytes: the high nibble is the type, the low nibble a size or count.
enum Marker : std::uint8_t {
  markerFalse = 0x08,
  markerTrue = 0x09,
  markerInteger = 0x10,
  markerReal = 0x20,
  markerDate = 0x33,
  markerData = 0x40,
  markerAscii = 0x50,
  markerUtf16 = 0x60,
  markerArray = 0xA0,
  markerDictionary = 0xD0,
};

// Reasons a writer refuses (a reader refuses such a date too).
inline constexpr const char* tooManyObjects = "too many objects";
inline constexpr const char* dateNotFinite = "date is not a finite number of seconds";

}  // namespace vantle::platform::BinaryPropertyListFormat
