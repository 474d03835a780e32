/*
 * Opens a bplist00 file from its trailer and turns scalars located in it into values. The checks
 * in open establish that the offset table lies within the file, so later lookups need to check
 * only an object's number and its offset. Text and data are then read without further bounds
 * checks, so a Scalar must come from a successful read on the same file.
 */
#include "platform/plist/BinaryPropertyListObjects.h"

#include <limits>

#include <unicode/ustring.h>

namespace vantle::platform {

namespace {

using namespace BinaryPropertyListFormat;

std::unexpected<PropertyListError> refused(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

}  // namespace

std::expected<BinaryPropertyListObjects, PropertyListError> BinaryPropertyListObjects::open(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header.size() || std::memcmp(bytes.data(), header.data(), header.size()) != 0) {
    return refused("not a binary property list");
  }
  // This also keeps the subtractions of trailerSize below from wrapping.
  if (bytes.size() < header.size() + 1 + trailerSize) return refused("too short for a binary property list");
  BinaryPropertyListObjects objects(bytes);
  const std::uint8_t* trailer = bytes.data() + bytes.size() - trailerSize;
  objects.offsetSize_ = trailer[6];
  objects.refSize_ = trailer[7];
  const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const std::uint64_t top = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  const auto validSize = [](std::size_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
  if (!validSize(objects.offsetSize_) || !validSize(objects.refSize_)) {
    return refused("invalid offset or reference size");
  }
  const std::size_t trailerStart = bytes.size() - trailerSize;
  if (objectCount == 0 || top >= objectCount) return refused("invalid object count or top object");
  if (tableOffset < header.size() + 1 || tableOffset > trailerStart) return refused("offset table out of range");
  // Dividing the space avoids a product that a huge count could overflow. With the table at 40,
  // the trailer at 60 and 2-byte offsets, at most 10 objects fit.
  if (objectCount > (trailerStart - tableOffset) / objects.offsetSize_) return refused("offset table out of range");
  // One-byte references name 0 to 255, so 256 objects are the limit. Width 8 is left out because a
  // shift by 64 bits is undefined.
  if (objects.refSize_ < 8 && objectCount > (std::uint64_t{1} << (8 * objects.refSize_))) {
    return refused("more objects than references can name");
  }
  objects.objectCount_ = objectCount;
  objects.top_ = top;
  objects.tableOffset_ = static_cast<std::size_t>(tableOffset);
  return objects;
}

// A lone surrogate has no UTF-8 form; ICU reads it as the replacement character. The
// length was checked when the scalar was read.
std::string BinaryPropertyListObjects::text(const Scalar& scalar) const {
  if (scalar.type == Scalar::Type::asciiText) return std::string(asciiText(scalar));
  if (scalar.type != Scalar::Type::utf16Text) return {};
  const std::size_t units = scalar.contents.count;
  const std::uint8_t* bytes = bytes_.data() + scalar.contents.start;
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  std::string out(units * 3, '\0');  // a UTF-16 unit never takes more than three UTF-8 bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // readText refuses more than INT32_MAX / 3 units, so the tripled size still fits ICU's 32-bit
  // capacity.
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                     static_cast<std::int32_t>(units), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Cuts the worst-case buffer to what was used: an é and a € reserve 6 bytes and need 5.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

PropertyList BinaryPropertyListObjects::valueOf(const Scalar& scalar) const {
  using Type = Scalar::Type;
  switch (scalar.type) {
    case Type::boolean: return PropertyList(scalar.bits != 0);
    // Shorter integers were widened with zeros, so a single byte 0xFF is 255, while eight such
    // bytes give -1.
    case Type::integer: return PropertyList(static_cast<std::int64_t>(scalar.bits));
    case Type::unsignedInteger: return PropertyList(scalar.bits);
    case Type::real: return PropertyList(std::bit_cast<double>(scalar.bits));
    case Type::date: return PropertyList(PropertyList::Date{std::bit_cast<double>(scalar.bits)});
    // The bytes were charged to the budget when the scalar was read, so nothing is charged here.
    case Type::data: {
      const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(scalar.contents.start);
      return PropertyList(PropertyList::Data(first, first + static_cast<std::ptrdiff_t>(scalar.contents.count)));
    }
    case Type::asciiText:
    case Type::utf16Text: return PropertyList(text(scalar));
  }
  return PropertyList();
}

}  // namespace vantle::platform
