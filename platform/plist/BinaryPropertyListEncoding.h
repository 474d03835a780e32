#pragma once

// How single objects of a bplist00 file are sized and written: markers with their counts,
// integers, dates, strings, and the big-endian numbers of references and offsets. Shared
// by the layout (and so the tree writer) and by writers of one fixed shape that write
// straight into the file's bytes, so that every writer gives the same bytes for the same
// objects.
//
// The put functions write at out, which must have room for the size the matching size
// function gives, and return the byte after what they wrote. Pure functions, any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform::BinaryPropertyListEncoding {

// The bytes of the narrowest of 1, 2, 4 and 8 that holds value: the width of a count, of
// an object's number in a reference, of an offset.
constexpr std::size_t widthFor(std::uint64_t value) {
  if (value < (std::uint64_t{1} << 8)) return 1;
  if (value < (std::uint64_t{1} << 16)) return 2;
  if (value < (std::uint64_t{1} << 32)) return 4;
  return 8;
}

template <typename T>
constexpr T bigEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return std::byteswap(value);
}

// value's low width bytes, most significant first; width is 1, 2, 4 or 8. Fixed-size
// stores for each width: references and offsets make up most of a large file.
inline std::uint8_t* putBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  switch (width) {
    case 1: *out = static_cast<std::uint8_t>(value); return out + 1;
    case 2: {
      const auto big = bigEndian(static_cast<std::uint16_t>(value));
      std::memcpy(out, &big, 2);
      return out + 2;
    }
    case 4: {
      const auto big = bigEndian(static_cast<std::uint32_t>(value));
      std::memcpy(out, &big, 4);
      return out + 4;
    }
    default: {
      const auto big = bigEndian(value);
      std::memcpy(out, &big, 8);
      return out + 8;
    }
  }
}

// A count after a marker: in the marker itself below 15, else as an integer object.
constexpr std::size_t markerSize(std::uint64_t count) { return count < 15 ? 1 : 2 + widthFor(count); }

inline std::uint8_t* putMarker(std::uint8_t* out, std::uint8_t type, std::uint64_t count) {
  using namespace BinaryPropertyListFormat;
  if (count < 15) {
    *out++ = static_cast<std::uint8_t>(type | count);
    return out;
  }
  *out++ = static_cast<std::uint8_t>(type | 0x0F);
  const std::size_t width = widthFor(count);
  *out++ = static_cast<std::uint8_t>(markerInteger | std::countr_zero(width));
  return putBigEndian(out, count, width);
}

// An integer in the signed range, given as its bits: in 1, 2, 4 or 8 bytes as its size
// needs, a negative one always in 8.
constexpr std::size_t integerSize(std::uint64_t bits) {
  return static_cast<std::int64_t>(bits) < 0 ? 9 : 1 + widthFor(bits);
}
inline std::uint8_t* putInteger(std::uint8_t* out, std::uint64_t bits) {
  using namespace BinaryPropertyListFormat;
  const std::size_t width = static_cast<std::int64_t>(bits) < 0 ? 8 : widthFor(bits);
  *out++ = static_cast<std::uint8_t>(markerInteger | std::countr_zero(width));
  return putBigEndian(out, bits, width);
}

// An unsigned integer above the signed range, in the 16-byte form.
inline constexpr std::size_t bigIntegerSize = 17;
inline std::uint8_t* putBigInteger(std::uint8_t* out, std::uint64_t value) {
  using namespace BinaryPropertyListFormat;
  *out++ = markerInteger | 4;
  out = putBigEndian(out, 0, 8);
  return putBigEndian(out, value, 8);
}

// A real or a date: a marker and a double's bits.
inline constexpr std::size_t doubleSize = 9;
inline std::uint8_t* putDouble(std::uint8_t* out, std::uint8_t marker, std::uint64_t bits) {
  *out++ = marker;
  return putBigEndian(out, bits, 8);
}

// What ends a file (trailerSize bytes): six unused bytes, the widths of offsets and of
// references, the object count, the root's number (the first object) and where the
// offset table starts.
inline std::uint8_t* putTrailer(std::uint8_t* out, std::size_t offsetWidth, std::size_t referenceWidth,
                                std::uint64_t objectCount, std::uint64_t tableOffset) {
  for (int i = 0; i < 6; ++i) *out++ = 0;
  *out++ = static_cast<std::uint8_t>(offsetWidth);
  *out++ = static_cast<std::uint8_t>(referenceWidth);
  out = putBigEndian(out, objectCount, 8);
  out = putBigEndian(out, 0, 8);
  return putBigEndian(out, tableOffset, 8);
}

// Whether every byte is below 0x80, eight at a time.
inline bool isAscii(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ULL) == 0;
}

// A string of ASCII bytes, written as they are.
constexpr std::size_t asciiSize(std::size_t length) { return markerSize(length) + length; }
inline std::uint8_t* putAscii(std::uint8_t* out, std::string_view text) {
  out = putMarker(out, BinaryPropertyListFormat::markerAscii, text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Any other string, in UTF-16: its units when it is strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), absent otherwise.
[[nodiscard]] std::optional<std::size_t> utf16Length(std::string_view utf8);
constexpr std::size_t utf16Size(std::size_t units) { return markerSize(units) + 2 * units; }
// Text that utf16Length gave units for.
std::uint8_t* putUtf16(std::uint8_t* out, std::string_view utf8, std::size_t units);

}  // namespace vantle::platform::BinaryPropertyListEncoding
