#include "platform/plist/BinaryPropertyListObjects.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/ustring.h>

#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform {

namespace {

using namespace BinaryPropertyListFormat;

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

// A lone surrogate has no UTF-8 form; ICU reads it as the replacement character.
std::optional<std::string> utf8OfUtf16BigEndian(const std::uint8_t* bytes, std::size_t units) {
  if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 3)) return std::nullopt;
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  std::string out(units * 3, '\0');  // a UTF-16 unit never takes more than three UTF-8 bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                     static_cast<std::int32_t>(units), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

BinaryPropertyListObjects::BinaryPropertyListObjects(std::span<const std::uint8_t> bytes)
    : bytes_(bytes), budget_((std::size_t{8} << 20) + bytes.size() * 16) {}

std::expected<BinaryPropertyListObjects, PropertyListError> BinaryPropertyListObjects::open(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < header.size() || std::memcmp(bytes.data(), header.data(), header.size()) != 0) {
    return failure("not a binary property list");
  }
  if (bytes.size() < header.size() + 1 + trailerSize) return failure("too short for a binary property list");
  BinaryPropertyListObjects objects(bytes);
  const std::uint8_t* trailer = bytes.data() + bytes.size() - trailerSize;
  objects.offsetSize_ = trailer[6];
  objects.refSize_ = trailer[7];
  const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const std::uint64_t top = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  const auto validSize = [](std::size_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
  if (!validSize(objects.offsetSize_) || !validSize(objects.refSize_)) {
    return failure("invalid offset or reference size");
  }
  const std::size_t trailerStart = bytes.size() - trailerSize;
  if (objectCount == 0 || top >= objectCount) return failure("invalid object count or top object");
  if (tableOffset < header.size() + 1 || tableOffset > trailerStart) return failure("offset table out of range");
  if (objectCount > (trailerStart - tableOffset) / objects.offsetSize_) return failure("offset table out of range");
  if (objects.refSize_ < 8 && objectCount > (std::uint64_t{1} << (8 * objects.refSize_))) {
    return failure("more objects than references can name");
  }
  objects.objectCount_ = objectCount;
  objects.top_ = top;
  objects.tableOffset_ = static_cast<std::size_t>(tableOffset);
  return objects;
}

std::expected<void, PropertyListError> BinaryPropertyListObjects::charge(std::size_t cost) {
  if (cost > budget_) return failure("references expand beyond the size the input allows");
  budget_ -= cost;
  return {};
}

// Objects lie between the header and the offset table.
std::expected<std::size_t, PropertyListError> BinaryPropertyListObjects::objectOffset(std::uint64_t ref) const {
  if (ref >= objectCount_) return failure("object reference out of range");
  const std::uint64_t value = readBigEndian(bytes_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
  if (value < header.size() || value >= tableOffset_) return failure("object offset out of range");
  return static_cast<std::size_t>(value);
}

std::expected<BinaryPropertyListObjects::Extent, PropertyListError> BinaryPropertyListObjects::extent(
    std::size_t offset, std::size_t unit) const {
  const std::uint8_t info = bytes_[offset] & 0x0F;
  std::uint64_t n = info;
  std::size_t start = offset + 1;
  if (info == 0x0F) {
    if (start >= tableOffset_) return failure("count runs past the objects");
    const std::uint8_t marker = bytes_[start];
    if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3) return failure("invalid count");
    const std::size_t size = std::size_t{1} << (marker & 0x0F);
    if (tableOffset_ - start - 1 < size) return failure("count runs past the objects");
    n = readBigEndian(bytes_.data() + start + 1, size);
    start += 1 + size;
  }
  if (start > tableOffset_ || n > (tableOffset_ - start) / unit) return failure("contents run past the objects");
  return Extent{start, static_cast<std::size_t>(n)};
}

std::expected<BinaryPropertyListObjects::Value, PropertyListError> BinaryPropertyListObjects::openValue(
    std::uint64_t ref) {
  const auto found = objectOffset(ref);
  if (!found) return std::unexpected(found.error());
  if (auto paid = charge(sizeof(PropertyList)); !paid) return std::unexpected(paid.error());
  Value value;
  value.offset = *found;
  const std::uint8_t kind = bytes_[value.offset] & 0xF0;
  value.isString = kind == markerAscii || kind == markerUtf16;
  if (kind != markerArray && kind != markerDictionary) return value;
  value.isContainer = true;
  value.isDictionary = kind == markerDictionary;
  const auto refs = extent(value.offset, value.isDictionary ? 2 * refSize_ : refSize_);
  if (!refs) return std::unexpected(refs.error());
  const std::size_t cost =
      refs->count * (value.isDictionary ? sizeof(PropertyList::Dictionary::Entry) : sizeof(PropertyList));
  if (auto paid = charge(cost); !paid) return std::unexpected(paid.error());
  value.refs = *refs;
  return value;
}

std::uint64_t BinaryPropertyListObjects::reference(const Value& container, std::size_t i) const {
  return readBigEndian(bytes_.data() + container.refs.start + i * refSize_, refSize_);
}

std::expected<std::string, PropertyListError> BinaryPropertyListObjects::readString(std::size_t offset) {
  const std::uint8_t kind = bytes_[offset] & 0xF0;
  if (kind == markerAscii) {
    const auto text = extent(offset, 1);
    if (!text) return std::unexpected(text.error());
    if (auto paid = charge(text->count); !paid) return std::unexpected(paid.error());
    const auto* p = bytes_.data() + text->start;
    if (std::any_of(p, p + text->count, [](std::uint8_t byte) { return byte >= 0x80; })) {
      return failure("non-ASCII byte in an ASCII string");
    }
    return std::string(reinterpret_cast<const char*>(p), text->count);
  }
  if (kind == markerUtf16) {
    const auto text = extent(offset, 2);
    if (!text) return std::unexpected(text.error());
    if (auto paid = charge(text->count * 3); !paid) return std::unexpected(paid.error());
    auto utf8 = utf8OfUtf16BigEndian(bytes_.data() + text->start, text->count);
    if (!utf8) return failure("string too long");
    return std::move(*utf8);
  }
  return failure("dictionary key is not a string");
}

std::expected<std::string, PropertyListError> BinaryPropertyListObjects::readKey(std::uint64_t ref) {
  const auto offset = objectOffset(ref);
  if (!offset) return std::unexpected(offset.error());
  return readString(*offset);
}

std::expected<PropertyList, PropertyListError> BinaryPropertyListObjects::readScalar(std::size_t offset) {
  const std::uint8_t marker = bytes_[offset];
  const std::uint8_t info = marker & 0x0F;
  const std::size_t available = tableOffset_ - offset - 1;
  switch (marker & 0xF0) {
    case 0x00:
      if (marker == markerFalse || marker == markerTrue) return PropertyList(marker == markerTrue);
      return failure("unsupported simple object");
    case markerInteger: {
      if (info > 4) return failure("invalid integer size");
      const std::size_t size = std::size_t{1} << info;
      if (available < size) return failure("integer runs past the objects");
      const auto* p = bytes_.data() + offset + 1;
      if (size < 8) return PropertyList(readBigEndian(p, size));  // 1, 2 and 4 bytes are unsigned
      if (size == 8) return PropertyList(static_cast<std::int64_t>(readBigEndian(p, 8)));
      const std::uint64_t high = readBigEndian(p, 8);
      const std::uint64_t low = readBigEndian(p + 8, 8);
      if (high == 0) return PropertyList(low);
      if (high == ~std::uint64_t{0} && (low >> 63) == 1) return PropertyList(static_cast<std::int64_t>(low));
      return failure("integer out of the 64-bit range");
    }
    case markerReal: {
      if (info == 2) {
        if (available < 4) return failure("real runs past the objects");
        const auto bits = static_cast<std::uint32_t>(readBigEndian(bytes_.data() + offset + 1, 4));
        return PropertyList(static_cast<double>(std::bit_cast<float>(bits)));
      }
      if (info == 3) {
        if (available < 8) return failure("real runs past the objects");
        return PropertyList(std::bit_cast<double>(readBigEndian(bytes_.data() + offset + 1, 8)));
      }
      return failure("invalid real size");
    }
    case 0x30: {
      if (marker != markerDate) return failure("invalid date");
      if (available < 8) return failure("date runs past the objects");
      const PropertyList::Date date{std::bit_cast<double>(readBigEndian(bytes_.data() + offset + 1, 8))};
      if (!date.isFinite()) return failure("date is not a finite number of seconds");
      return PropertyList(date);
    }
    case markerData: {
      const auto data = extent(offset, 1);
      if (!data) return std::unexpected(data.error());
      if (auto paid = charge(data->count); !paid) return std::unexpected(paid.error());
      const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(data->start);
      return PropertyList(PropertyList::Data(first, first + static_cast<std::ptrdiff_t>(data->count)));
    }
    case markerAscii:
    case markerUtf16: {
      auto text = readString(offset);
      if (!text) return std::unexpected(std::move(text.error()));
      return PropertyList(std::move(*text));
    }
    default:
      return failure("unsupported object type");
  }
}

}  // namespace vantle::platform
