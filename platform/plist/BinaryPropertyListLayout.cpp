#include "platform/plist/BinaryPropertyListLayout.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <unicode/ustring.h>

#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform {

namespace {

using namespace BinaryPropertyListFormat;

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

// ICU refuses what is not strict UTF-8: overlong forms, surrogates, anything above U+10FFFF.
std::optional<std::u16string> utf16Of(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  std::u16string units(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<std::int32_t>(units.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), U_SENTINEL, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  return units;
}

std::size_t sizeFor(std::uint64_t count) {
  if (count < (std::uint64_t{1} << 8)) return 1;
  if (count < (std::uint64_t{1} << 16)) return 2;
  if (count < (std::uint64_t{1} << 32)) return 4;
  return 8;
}

constexpr std::size_t minimumSlots = 1024;

}  // namespace

BinaryPropertyListLayout::BinaryPropertyListLayout() : slots_(minimumSlots, 0) {}

void BinaryPropertyListLayout::reserve(std::size_t objects, std::size_t references, std::size_t bytes) {
  objects_.reserve(objects);
  references_.reserve(references);
  bytes_ = std::max(bytes_, bytes);
  const std::size_t wanted = std::bit_ceil(std::max(minimumSlots, objects));
  if (wanted <= slots_.size()) return;
  slots_.assign(wanted, 0);
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    const Kind kind = objects_[i].kind;
    if (kind != Kind::array && kind != Kind::dictionary) place(static_cast<Number>(i + 1));
  }
}

std::expected<void, PropertyListError> BinaryPropertyListLayout::room() const {
  if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() - 1 ||
      references_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
    return failure("too many objects");
  }
  return {};
}

namespace {

std::uint64_t hashOf(std::uint8_t kind, std::string_view bytes, std::uint64_t number, bool hasBytes) {
  std::uint64_t h = hasBytes ? std::hash<std::string_view>{}(bytes) : number;
  h ^= static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ULL;
  // The finalizer of splitmix64: every input bit reaches the low bits the table uses.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

}  // namespace

void BinaryPropertyListLayout::place(Number slot) {
  const Object& object = objects_[slot - 1];
  const bool hasBytes = object.kind == Kind::string || object.kind == Kind::data;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashOf(static_cast<std::uint8_t>(object.kind), object.bytes, object.number, hasBytes) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = slot;
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::unique(
    Kind kind, std::string_view bytes, std::uint64_t number) {
  if (auto fits = room(); !fits) return std::unexpected(std::move(fits.error()));
  if (2 * (scalarCount_ + 1) > slots_.size()) {
    std::vector<Number> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (const auto slot : old) {
      if (slot != 0) place(slot);
    }
  }
  const bool hasBytes = kind == Kind::string || kind == Kind::data;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashOf(static_cast<std::uint8_t>(kind), bytes, number, hasBytes) & mask;
  while (slots_[at] != 0) {
    const Object& found = objects_[slots_[at] - 1];
    if (found.kind == kind && found.number == number && found.bytes == bytes) return slots_[at] - 1;
    at = (at + 1) & mask;
  }
  const auto added = static_cast<Number>(objects_.size());
  slots_[at] = added + 1;
  ++scalarCount_;
  Object object;
  object.kind = kind;
  object.bytes = bytes;
  object.number = number;
  objects_.push_back(object);
  bytes_ += bytes.size();
  return added;
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::string(
    std::string_view utf8) {
  return unique(Kind::string, utf8);
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::integer(
    std::int64_t value) {
  return unique(Kind::integer, {}, static_cast<std::uint64_t>(value));
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::unsignedInteger(
    std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unique(Kind::bigInteger, {}, value);
  }
  return unique(Kind::integer, {}, value);
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::real(double value) {
  return unique(Kind::real, {}, std::bit_cast<std::uint64_t>(value));
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::date(
    PropertyListDate value) {
  if (!value.isFinite()) return failure("date is not a finite number of seconds");
  return unique(Kind::date, {}, std::bit_cast<std::uint64_t>(value.secondsSinceReferenceDate));
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::boolean(bool value) {
  return unique(Kind::boolean, {}, value ? 1u : 0u);
}

std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::data(
    std::span<const std::uint8_t> bytes) {
  return unique(Kind::data, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<BinaryPropertyListLayout::Container, PropertyListError> BinaryPropertyListLayout::container(
    Kind kind, std::size_t count, std::size_t slots) {
  if (auto fits = room(); !fits) return std::unexpected(std::move(fits.error()));
  if (count > std::numeric_limits<std::uint32_t>::max() / 2) return failure("too many objects");
  Object object;
  object.kind = kind;
  object.firstSlot = static_cast<std::uint32_t>(references_.size());
  object.count = static_cast<std::uint32_t>(count);
  const Container added{static_cast<Number>(objects_.size()), references_.size()};
  objects_.push_back(object);
  references_.resize(references_.size() + slots);
  return added;
}

std::expected<BinaryPropertyListLayout::Container, PropertyListError> BinaryPropertyListLayout::array(
    std::size_t count) {
  return container(Kind::array, count, count);
}

std::expected<BinaryPropertyListLayout::Container, PropertyListError> BinaryPropertyListLayout::dictionary(
    std::size_t count) {
  return container(Kind::dictionary, count, 2 * count);
}

std::expected<std::vector<std::uint8_t>, PropertyListError> BinaryPropertyListLayout::write() {
  referenceSize_ = sizeFor(objects_.size());
  out_.clear();
  out_.reserve(64 + bytes_ * 2 + objects_.size() * (9 + 8) + references_.size() * referenceSize_);
  out_.insert(out_.end(), header.begin(), header.end());
  std::vector<std::uint64_t> offsets;
  offsets.reserve(objects_.size());
  for (const auto& object : objects_) {
    offsets.push_back(out_.size());
    if (auto written = writeObject(object); !written) return std::unexpected(std::move(written.error()));
  }
  const std::uint64_t tableOffset = out_.size();
  const std::size_t offsetSize = sizeFor(tableOffset);
  for (const auto offset : offsets) appendBigEndian(offset, offsetSize);
  out_.insert(out_.end(), 6, 0);
  out_.push_back(static_cast<std::uint8_t>(offsetSize));
  out_.push_back(static_cast<std::uint8_t>(referenceSize_));
  appendBigEndian(objects_.size(), 8);
  appendBigEndian(0, 8);
  appendBigEndian(tableOffset, 8);
  return std::move(out_);
}

void BinaryPropertyListLayout::appendBigEndian(std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i > 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
}

void BinaryPropertyListLayout::appendMarker(std::uint8_t type, std::uint64_t count) {
  if (count < 15) {
    out_.push_back(static_cast<std::uint8_t>(type | count));
    return;
  }
  out_.push_back(static_cast<std::uint8_t>(type | 0x0F));
  appendUnsigned(count);
}

void BinaryPropertyListLayout::appendUnsigned(std::uint64_t value) {
  const std::size_t size = sizeFor(value);
  out_.push_back(static_cast<std::uint8_t>(markerInteger | std::countr_zero(size)));
  appendBigEndian(value, size);
}

std::expected<void, PropertyListError> BinaryPropertyListLayout::appendString(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    appendMarker(markerAscii, text.size());
    out_.insert(out_.end(), text.begin(), text.end());
    return {};
  }
  const auto units = utf16Of(text);
  if (!units) return failure("string is not valid UTF-8");
  appendMarker(markerUtf16, units->size());
  for (const auto unit : *units) appendBigEndian(unit, 2);
  return {};
}

void BinaryPropertyListLayout::appendReferences(std::size_t first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) appendBigEndian(references_[first + i], referenceSize_);
}

std::expected<void, PropertyListError> BinaryPropertyListLayout::writeObject(const Object& object) {
  switch (object.kind) {
    case Kind::string: return appendString(object.bytes);
    case Kind::data:
      appendMarker(markerData, object.bytes.size());
      out_.insert(out_.end(), object.bytes.begin(), object.bytes.end());
      return {};
    case Kind::integer:
      if (static_cast<std::int64_t>(object.number) < 0) {
        out_.push_back(markerInteger | 3);
        appendBigEndian(object.number, 8);
      } else {
        appendUnsigned(object.number);
      }
      return {};
    case Kind::bigInteger:
      out_.push_back(markerInteger | 4);
      appendBigEndian(0, 8);
      appendBigEndian(object.number, 8);
      return {};
    case Kind::real:
      out_.push_back(markerReal | 3);
      appendBigEndian(object.number, 8);
      return {};
    case Kind::date:
      out_.push_back(markerDate);
      appendBigEndian(object.number, 8);
      return {};
    case Kind::boolean: out_.push_back(object.number != 0 ? markerTrue : markerFalse); return {};
    case Kind::array:
      appendMarker(markerArray, object.count);
      appendReferences(object.firstSlot, object.count);
      return {};
    case Kind::dictionary:
      appendMarker(markerDictionary, object.count);
      appendReferences(object.firstSlot, 2 * object.count);
      return {};
  }
  return failure("unknown object kind");
}

}  // namespace vantle::platform
