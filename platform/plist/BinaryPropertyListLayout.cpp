/*
 * Builds a bplist00 file in two phases. While values are added, objects_ grows in file order,
 * references_ gives each container a consecutive run of slots, and a hash table finds scalars that
 * are already present. Widths are settled only in write: tablePlace derives the reference width
 * from the final object count and sizes the objects with it, then writeObject fills one buffer of
 * exactly that size. The caller adds the root first and fills the slots of each container before
 * calling write.
 */
#include "platform/plist/BinaryPropertyListLayout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "platform/plist/BinaryPropertyListEncoding.h"
#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform {

namespace {

using namespace BinaryPropertyListFormat;
using namespace BinaryPropertyListEncoding;

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

// The kind is mixed in because different kinds can carry the same bits: integer 1 and boolean true
// both have number 1, and a string and data may hold equal bytes. The low bits of the result
// choose a slot and the high 32 become its check.
std::uint64_t hashOf(std::uint8_t kind, std::string_view bytes, std::uint64_t number, bool hasBytes) {
  std::uint64_t h = hasBytes ? std::hash<std::string_view>{}(bytes) : number;
  h ^= static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ULL;
  // The finalizer of splitmix64: every input bit reaches the bits the table uses.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

constexpr std::size_t minimumSlots = 1024;
// A list of a few values (a message on the wire) need not clear a table of 1024 slots.
constexpr std::size_t fewSlots = 16;

}  // namespace

// The table starts with slots in it because add takes its mask from the slot count and grows by
// doubling, which would leave zero at zero.
BinaryPropertyListLayout::BinaryPropertyListLayout() : slots_(fewSlots) {}

void BinaryPropertyListLayout::reserve(std::size_t objects, std::size_t references) {
  objects_.reserve(objects);
  references_.reserve(references);
  // Objects counts containers and repeated values too: enough slots to keep at most half
  // of them in use, as add does, for every ledger and most other files; a small list
  // gets twice its count.
  const std::size_t wanted = objects < minimumSlots / 2 ? std::bit_ceil(std::max(fewSlots, 2 * objects))
                                                        : std::bit_ceil(std::max(minimumSlots, objects));
  // For 3 objects 16 slots are wanted, for 300 it is 1024 and for 5000 it is 8192. A smaller
  // request never shrinks the table, and scalars added earlier are placed again.
  if (wanted > slots_.size()) rebuildTable(wanted);
}

// The next object's number is objects_.size(), and its table slot stores that number plus one with
// 0 meaning free, so both must fit in 32 bits.
std::expected<void, PropertyListError> BinaryPropertyListLayout::room() const {
  if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() - 1 ||
      references_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
    return failure(tooManyObjects);
  }
  return {};
}

// slotCount must be a power of two, since the mask replaces a modulo, and must exceed the number
// of scalars held, or the probe below would find no free slot and never end. No values are
// compared, because add lets only distinct scalars in.
void BinaryPropertyListLayout::rebuildTable(std::size_t slotCount) {
  slots_.assign(slotCount, Slot{});
  const std::size_t mask = slotCount - 1;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    const Object& object = objects_[i];
    if (object.kind == Kind::array || object.kind == Kind::dictionary) continue;
    const bool hasBytes = object.kind == Kind::string || object.kind == Kind::data;
    // This must give the same hash the Scalar constructor gave, or later lookups would miss the
    // object. The number is left out for strings because add may have put a UTF-16 length there.
    const std::uint64_t h =
        hashOf(static_cast<std::uint8_t>(object.kind), object.bytes(), hasBytes ? 0 : object.number, hasBytes);
    std::size_t at = h & mask;
    while (slots_[at].plusOne != 0) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<Number>(i + 1), static_cast<std::uint32_t>(h >> 32)};
  }
}

BinaryPropertyListLayout::Scalar::Scalar(Kind kind, std::string_view bytes, std::uint64_t number)
    : kind_(kind),
      bytes_(bytes),
      number_(number),
      hash_(hashOf(static_cast<std::uint8_t>(kind), bytes, number, kind == Kind::string || kind == Kind::data)) {}

BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::string(std::string_view utf8) {
  return Scalar(Kind::string, utf8, 0);
}

BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::integer(std::int64_t value) {
  return Scalar(Kind::integer, {}, static_cast<std::uint64_t>(value));
}

// Up to 9223372036854775807 the value becomes a plain integer, so an unsigned 5 and a signed 5
// share one object; 9223372036854775808 is the first to take the 16-byte form.
BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::unsignedInteger(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Scalar(Kind::bigInteger, {}, value);
  }
  return Scalar(Kind::integer, {}, value);
}

// Reals are compared by their bits, not as doubles: 0.0 and -0.0 stay two objects, and a NaN
// equals another with the same bits.
BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::real(double value) {
  return Scalar(Kind::real, {}, std::bit_cast<std::uint64_t>(value));
}

BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::date(PropertyListDate value) {
  return Scalar(Kind::date, {}, std::bit_cast<std::uint64_t>(value.secondsSinceReferenceDate));
}

BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::boolean(bool value) {
  return Scalar(Kind::boolean, {}, value ? 1u : 0u);
}

BinaryPropertyListLayout::Scalar BinaryPropertyListLayout::Scalar::data(std::span<const std::uint8_t> bytes) {
  return Scalar(Kind::data, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
}

// Equal scalars are one object, as the platform's encoder writes them: found through an
// open-addressing table, compared by kind and value (a string's or data's bytes).
std::expected<BinaryPropertyListLayout::Number, PropertyListError> BinaryPropertyListLayout::add(
    const Scalar& scalar) {
  if (auto fits = room(); !fits) return std::unexpected(std::move(fits.error()));
  if (scalar.kind_ == Kind::date && !std::isfinite(std::bit_cast<double>(scalar.number_))) {
    return failure(dateNotFinite);
  }
  if (scalar.bytes_.size() > std::numeric_limits<std::uint32_t>::max()) return failure("string or data too long");
  // Growth comes before the probe because a rebuild moves entries and would make the slot found
  // below stale. Keeping at least half the slots free also ensures that the probe ends: with 16
  // slots and 8 scalars held, the next add doubles the table to 32.
  if (2 * (scalarCount_ + 1) > slots_.size()) rebuildTable(slots_.size() * 2);
  const bool hasBytes = scalar.kind_ == Kind::string || scalar.kind_ == Kind::data;
  const auto check = static_cast<std::uint32_t>(scalar.hash_ >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = scalar.hash_ & mask;
  for (; slots_[at].plusOne != 0; at = (at + 1) & mask) {
    if (slots_[at].check != check) continue;
    const Object& found = objects_[slots_[at].plusOne - 1];
    // Strings and data are compared by bytes alone: the number of a stored string may be its
    // UTF-16 length, while that of the incoming scalar is 0.
    if (found.kind == scalar.kind_ && (hasBytes ? found.bytes() == scalar.bytes_ : found.number == scalar.number_)) {
      return slots_[at].plusOne - 1;
    }
  }
  Object object;
  object.kind = scalar.kind_;
  object.data = scalar.bytes_.data();
  object.size = static_cast<std::uint32_t>(scalar.bytes_.size());
  object.number = scalar.number_;
  if (scalar.kind_ == Kind::string) {
    const auto& bytes = scalar.bytes_;
    object.ascii = isAscii(bytes);
    if (!object.ascii) {
      const auto units = utf16Length(bytes);
      // Refused before the slot and the object are written, so a bad string leaves no trace among
      // the objects or in the table.
      if (!units) return failure("string is not valid UTF-8");
      object.number = *units;
    }
  }
  const auto added = static_cast<Number>(objects_.size());
  // The probe stopped at this free slot, and the table has not changed since.
  slots_[at] = Slot{added + 1, check};
  ++scalarCount_;
  objects_.push_back(object);
  return added;
}

std::expected<BinaryPropertyListLayout::Container, PropertyListError> BinaryPropertyListLayout::container(
    Kind kind, std::size_t count, std::size_t slots) {
  if (auto fits = room(); !fits) return std::unexpected(std::move(fits.error()));
  // Besides fitting the 32-bit size field, this bound keeps twice the count within 32 bits, which
  // is how writeObject and encodedSize compute a dictionary's references.
  if (count > std::numeric_limits<std::uint32_t>::max() / 2) return failure(tooManyObjects);
  Object object;
  object.kind = kind;
  object.size = static_cast<std::uint32_t>(count);
  object.number = references_.size();
  const Container added{static_cast<Number>(objects_.size()), references_.size()};
  objects_.push_back(object);
  // The new slots hold 0, the root's number, until setReference is called. If 3 slots were in use,
  // a dictionary of 2 pairs gets slots 3 to 6: keys in 3 and 4, their values in 5 and 6.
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

// Must agree with writeObject to the byte, since the buffer and the place of the offset table rest
// on these sums. Containers depend on referenceSize_, so it has to be set first. A dictionary of
// 20 pairs with 1-byte references takes 3 bytes of marker and count plus 40 of references, 43 in
// all.
std::size_t BinaryPropertyListLayout::encodedSize(const Object& object) const {
  switch (object.kind) {
    case Kind::string:
      return object.ascii ? asciiSize(object.size) : utf16Size(object.number);
    case Kind::data: return markerSize(object.size) + object.size;
    case Kind::integer: return integerSize(object.number);
    case Kind::bigInteger: return bigIntegerSize;
    case Kind::real:
    case Kind::date: return doubleSize;
    case Kind::boolean: return 1;
    case Kind::array: return markerSize(object.size) + object.size * referenceSize_;
    case Kind::dictionary: return markerSize(object.size) + 2 * object.size * referenceSize_;
  }
  return 0;
}

std::uint8_t* BinaryPropertyListLayout::writeObject(const Object& object, std::uint8_t* out) const {
  switch (object.kind) {
    case Kind::string:
      if (object.ascii) return putAscii(out, object.bytes());
      return putUtf16(out, object.bytes(), object.number);  // checked when it was added
    case Kind::data:
      out = putMarker(out, markerData, object.size);
      if (object.size > 0) std::memcpy(out, object.data, object.size);
      return out + object.size;
    case Kind::integer: return putInteger(out, object.number);
    case Kind::bigInteger: return putBigInteger(out, object.number);
    case Kind::real: return putDouble(out, markerReal | 3, object.number);
    case Kind::date: return putDouble(out, markerDate, object.number);
    case Kind::boolean:
      *out++ = object.number != 0 ? markerTrue : markerFalse;
      return out;
    case Kind::array:
    case Kind::dictionary: {
      const std::size_t count = object.kind == Kind::array ? object.size : 2 * object.size;
      out = putMarker(out, object.kind == Kind::array ? markerArray : markerDictionary, object.size);
      const Number* reference = references_.data() + object.number;
      for (std::size_t i = 0; i < count; ++i) out = putBigEndian(out, reference[i], referenceSize_);
      return out;
    }
  }
  return out;
}

std::pair<std::size_t, std::size_t> BinaryPropertyListLayout::tablePlace() {
  // Taken from the count, not from the highest number: 256 objects get 2-byte references although
  // the last number is 255. It must precede the loop, which sizes containers with it.
  referenceSize_ = widthFor(objects_.size());
  std::size_t tableOffset = header.size();
  for (const auto& object : objects_) tableOffset += encodedSize(object);
  // The table lies after all the objects, so a width that holds its own offset holds each of
  // theirs.
  return {tableOffset, widthFor(tableOffset)};
}

// A lone boolean gives 42 bytes: 8 of header, 1 of object, 1 of offset table and 32 of trailer.
std::vector<std::uint8_t> BinaryPropertyListLayout::write() {
  const auto [tableOffset, offsetSize] = tablePlace();
  std::vector<std::uint8_t> file(tableOffset + objects_.size() * offsetSize + trailerSize);
  std::uint8_t* const start = file.data();
  std::uint8_t* out = std::copy(header.begin(), header.end(), start);
  // Each object's offset goes into the table as the object is written.
  std::uint8_t* table = start + tableOffset;
  for (const auto& object : objects_) {
    // The offset is recorded before the object is written, while out still points at its marker;
    // the first one is 8, just past the header.
    table = putBigEndian(table, static_cast<std::uint64_t>(out - start), offsetSize);
    out = writeObject(object, out);
  }
  // After the loop table has moved past the last offset, which is where the trailer begins.
  putTrailer(table, offsetSize, referenceSize_, objects_.size(), tableOffset);
  return file;
}

}  // namespace vantle::platform
