/*
 * Measures and writes strings that are not ASCII, using ICU. The two functions are a pair: the
 * count the first gives sizes the buffer and the marker of the second, so both must be given the
 * same text.
 */
#include "platform/plist/BinaryPropertyListEncoding.h"

#include <limits>
#include <string>

#include <unicode/ustring.h>

namespace vantle::platform::BinaryPropertyListEncoding {

std::optional<std::size_t> utf16Length(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<std::int32_t>(utf8.size()), U_SENTINEL, nullptr,
                       &status);
  // With no buffer to fill, ICU reports an overflow for text that is not empty although the count
  // is right, so that status is success here. U_SENTINEL asks for no replacement character, which
  // makes malformed UTF-8 an error.
  if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  if (U_FAILURE(status)) return std::nullopt;
  return static_cast<std::size_t>(length);
}

std::uint8_t* putUtf16(std::uint8_t* out, std::string_view utf8, std::size_t units) {
  std::u16string converted(units, u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(converted.data(), static_cast<std::int32_t>(converted.size()), &length, utf8.data(),
                       static_cast<std::int32_t>(utf8.size()), U_SENTINEL, nullptr, &status);
  out = putMarker(out, BinaryPropertyListFormat::markerUtf16, units);
  for (const char16_t unit : converted) out = putBigEndian(out, unit, 2);
  return out;
}

}  // namespace vantle::platform::BinaryPropertyListEncoding
