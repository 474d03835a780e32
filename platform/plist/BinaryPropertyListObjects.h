#pragma once

// The objects of a bplist00 file, found and read one at a time: the layer under the tree
// reader (BinaryPropertyList::read) and under readers of one fixed shape that build their
// own values without a tree (the helper's ledger). Untrusted bytes: every lookup is
// checked against the file's bounds and fails as a value, never reads outside the buffer.
//
// Every value read is charged to one budget of 8 MiB plus 16 times the input's size, so
// that references shared by many containers cannot make a reader build more than the
// input pays for. A reader that opens the same objects as the tree reader (every value
// through openValue and then, unless it is a container, readInPlace; every key through
// readKey) accepts exactly the files it accepts.
//
// The lookups a large file makes per object are defined here, so that they inline into
// the readers; a failed one gives nothing and leaves its reason in failure().
//
// Keeps a view of the bytes, which must outlive it. One reader on one thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/PropertyList.h"

namespace vantle::platform {

class BinaryPropertyListObjects {
 public:
  // Where the contents of a data, string or container object start, and how many units
  // (bytes, UTF-16 units, references or reference pairs) they hold.
  struct Extent {
    std::size_t start = 0;
    std::size_t count = 0;
  };

  // A value just opened: a scalar to read with readInPlace, or a container whose
  // references (a dictionary's keys, then its values) lie at refs.
  struct Value {
    std::size_t offset = 0;
    bool isContainer = false;
    bool isDictionary = false;
    Extent refs;
  };

  // A scalar as it lies in the file: a number's value, or where text or data lies. It
  // stands for the value valueOf makes, without building it.
  struct Scalar {
    enum class Type { boolean, integer, unsignedInteger, real, date, data, asciiText, utf16Text };
    Type type = Type::boolean;
    // A boolean's 0 or 1; an integer's bits (signed); an unsigned integer above the
    // signed range; a real's or date's double bits.
    std::uint64_t bits = 0;
    Extent contents;  // data bytes, ASCII bytes or UTF-16 units
  };

  // Checks the header, the trailer and the offset table's place.
  [[nodiscard]] static std::expected<BinaryPropertyListObjects, PropertyListError> open(
      std::span<const std::uint8_t> bytes);

  // The root object's reference, and how many objects the file holds.
  [[nodiscard]] std::uint64_t top() const { return top_; }
  [[nodiscard]] std::uint64_t objectCount() const { return objectCount_; }
  // Why the last lookup that gave nothing failed.
  [[nodiscard]] PropertyListError failure() const { return PropertyListError{failure_}; }

  // Finds an object to be read as a value and charges what a tree of it costs; for a
  // container, also its references.
  [[nodiscard]] std::optional<Value> openValue(std::uint64_t ref);
  // A container's i-th reference (for a dictionary: keys first, then values).
  [[nodiscard]] std::uint64_t reference(const Value& container, std::size_t i) const {
    return readBigEndian(bytes_.data() + container.refs.start + i * refSize_, refSize_);
  }

  // For a reader of one fixed shape that finds and checks its objects itself, as the
  // lookups here check them, and charges what they would have charged, in one sum or many:
  // where the offset table starts, the widths of offsets and references, and the costs
  // openValue charges (every value, and a container's references).
  [[nodiscard]] std::size_t tableOffset() const { return tableOffset_; }
  [[nodiscard]] std::size_t offsetSize() const { return offsetSize_; }
  [[nodiscard]] std::size_t referenceSize() const { return refSize_; }
  [[nodiscard]] bool charge(std::size_t cost);
  // An unsigned big-endian number of size bytes (1 to 8), as offsets, references and
  // integers are stored.
  static std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
    // References and offsets are read a few times per object: the usual widths in one load.
    if constexpr (std::endian::native == std::endian::little) {
      switch (size) {
        case 2: return loaded<std::uint16_t>(p);
        case 4: return loaded<std::uint32_t>(p);
        case 8: return loaded<std::uint64_t>(p);
        default: break;
      }
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
  }
  static constexpr std::size_t valueCost = sizeof(PropertyList);
  static constexpr std::size_t referencesCost(bool isDictionary, std::size_t count) {
    return count * (isDictionary ? sizeof(PropertyList::Dictionary::Entry) : sizeof(PropertyList));
  }

  // A dictionary key as UTF-8, a lone surrogate read as U+FFFD; anything but a string
  // fails. The view is of the file's own bytes for ASCII, else of scratch.
  [[nodiscard]] std::optional<std::string_view> readKey(std::uint64_t ref, std::string& scratch);

  // Any object but a container, checked and charged in full.
  [[nodiscard]] std::optional<Scalar> readInPlace(std::size_t offset);
  // The value a scalar stands for.
  [[nodiscard]] PropertyList valueOf(const Scalar& scalar) const;
  // The text of an ASCII or UTF-16 scalar as UTF-8 (a lone surrogate as U+FFFD), of any
  // other as nothing. For ASCII, a view of the file's own bytes.
  [[nodiscard]] std::string_view asciiText(const Scalar& scalar) const {
    if (scalar.type != Scalar::Type::asciiText) return {};
    return {reinterpret_cast<const char*>(bytes_.data() + scalar.contents.start), scalar.contents.count};
  }
  [[nodiscard]] std::string text(const Scalar& scalar) const;

 private:
  explicit BinaryPropertyListObjects(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), budget_((std::size_t{8} << 20) + bytes.size() * 16) {}

  // Eight bytes at a time: a ledger's paths are long.
  static bool isAscii(const std::uint8_t* p, std::size_t size) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      bits |= word;
    }
    for (; i < size; ++i) bits |= p[i];
    return (bits & 0x8080808080808080ULL) == 0;
  }
  template <typename T>
  static std::uint64_t loaded(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return std::byteswap(value);
  }

  // Gives nothing, with the reason kept for failure().
  std::nullopt_t fail(const char* reason) {
    failure_ = reason;
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::size_t> objectOffset(std::uint64_t ref);
  [[nodiscard]] std::optional<Extent> extent(std::size_t offset, std::size_t unit);
  [[nodiscard]] std::optional<Scalar> readText(std::size_t offset);

  // The last ASCII keys read: each dictionary of a file usually names the same few key
  // objects, which need reading only once. A hit charges what the read charged.
  struct Key {
    std::uint64_t ref = ~std::uint64_t{0};
    std::string_view text;
  };

  std::span<const std::uint8_t> bytes_;
  std::size_t budget_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t top_ = 0;
  std::size_t tableOffset_ = 0;
  const char* failure_ = "";
  std::array<Key, 16> keys_{};
};

// ---- The lookups made per object ---------------------------------------------------------

inline bool BinaryPropertyListObjects::charge(std::size_t cost) {
  if (cost > budget_) {
    failure_ = "references expand beyond the size the input allows";
    return false;
  }
  budget_ -= cost;
  return true;
}

// Objects lie between the header and the offset table.
inline std::optional<std::size_t> BinaryPropertyListObjects::objectOffset(std::uint64_t ref) {
  if (ref >= objectCount_) return fail("object reference out of range");
  const std::uint64_t value = readBigEndian(bytes_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
  if (value < BinaryPropertyListFormat::header.size() || value >= tableOffset_) {
    return fail("object offset out of range");
  }
  return static_cast<std::size_t>(value);
}

inline std::optional<BinaryPropertyListObjects::Extent> BinaryPropertyListObjects::extent(std::size_t offset,
                                                                                        std::size_t unit) {
  const std::uint8_t info = bytes_[offset] & 0x0F;
  std::uint64_t n = info;
  std::size_t start = offset + 1;
  if (info == 0x0F) {
    if (start >= tableOffset_) return fail("count runs past the objects");
    const std::uint8_t marker = bytes_[start];
    if ((marker & 0xF0) != BinaryPropertyListFormat::markerInteger || (marker & 0x0F) > 3) {
      return fail("invalid count");
    }
    const std::size_t size = std::size_t{1} << (marker & 0x0F);
    if (tableOffset_ - start - 1 < size) return fail("count runs past the objects");
    n = readBigEndian(bytes_.data() + start + 1, size);
    start += 1 + size;
  }
  if (start > tableOffset_ || n > (tableOffset_ - start) / unit) {
    return fail("contents run past the objects");
  }
  return Extent{start, static_cast<std::size_t>(n)};
}

inline std::optional<BinaryPropertyListObjects::Value> BinaryPropertyListObjects::openValue(std::uint64_t ref) {
  using namespace BinaryPropertyListFormat;
  const auto found = objectOffset(ref);
  if (!found || !charge(valueCost)) return std::nullopt;
  Value value;
  value.offset = *found;
  const std::uint8_t kind = bytes_[value.offset] & 0xF0;
  if (kind != markerArray && kind != markerDictionary) return value;
  value.isContainer = true;
  value.isDictionary = kind == markerDictionary;
  const auto refs = extent(value.offset, value.isDictionary ? 2 * refSize_ : refSize_);
  if (!refs) return std::nullopt;
  if (!charge(referencesCost(value.isDictionary, refs->count))) return std::nullopt;
  value.refs = *refs;
  return value;
}

inline std::optional<BinaryPropertyListObjects::Scalar> BinaryPropertyListObjects::readText(std::size_t offset) {
  using namespace BinaryPropertyListFormat;
  const std::uint8_t kind = bytes_[offset] & 0xF0;
  if (kind == markerAscii) {
    const auto text = extent(offset, 1);
    if (!text || !charge(text->count)) return std::nullopt;
    if (!isAscii(bytes_.data() + text->start, text->count)) return fail("non-ASCII byte in an ASCII string");
    return Scalar{Scalar::Type::asciiText, 0, *text};
  }
  if (kind == markerUtf16) {
    const auto text = extent(offset, 2);
    if (!text || !charge(text->count * 3)) return std::nullopt;
    if (text->count > static_cast<std::size_t>(INT32_MAX / 3)) return fail("string too long");
    return Scalar{Scalar::Type::utf16Text, 0, *text};
  }
  return fail("dictionary key is not a string");
}

inline std::optional<std::string_view> BinaryPropertyListObjects::readKey(std::uint64_t ref, std::string& scratch) {
  Key& cached = keys_[ref % keys_.size()];
  if (cached.ref == ref) {
    if (!charge(cached.text.size())) return std::nullopt;
    return cached.text;
  }
  const auto offset = objectOffset(ref);
  if (!offset) return std::nullopt;
  const auto key = readText(*offset);
  if (!key) return std::nullopt;
  if (key->type == Scalar::Type::asciiText) {
    cached = Key{ref, asciiText(*key)};
    return cached.text;
  }
  scratch = text(*key);
  return std::string_view(scratch);
}

inline std::optional<BinaryPropertyListObjects::Scalar> BinaryPropertyListObjects::readInPlace(std::size_t offset) {
  using namespace BinaryPropertyListFormat;
  using Type = Scalar::Type;
  const std::uint8_t marker = bytes_[offset];
  const std::uint8_t info = marker & 0x0F;
  const std::size_t available = tableOffset_ - offset - 1;
  const std::uint8_t* p = bytes_.data() + offset + 1;
  switch (marker & 0xF0) {
    case 0x00:
      if (marker == markerFalse || marker == markerTrue) return Scalar{Type::boolean, marker == markerTrue ? 1u : 0u, {}};
      return fail("unsupported simple object");
    case markerInteger: {
      if (info > 4) return fail("invalid integer size");
      const std::size_t size = std::size_t{1} << info;
      if (available < size) return fail("integer runs past the objects");
      if (size <= 8) return Scalar{Type::integer, readBigEndian(p, size), {}};  // 1, 2 and 4 bytes are unsigned
      const std::uint64_t high = readBigEndian(p, 8);
      const std::uint64_t low = readBigEndian(p + 8, 8);
      if (high == 0) return Scalar{(low >> 63) != 0 ? Type::unsignedInteger : Type::integer, low, {}};
      if (high == ~std::uint64_t{0} && (low >> 63) == 1) return Scalar{Type::integer, low, {}};
      return fail("integer out of the 64-bit range");
    }
    case markerReal: {
      if (info == 2) {
        if (available < 4) return fail("real runs past the objects");
        const auto bits = static_cast<std::uint32_t>(readBigEndian(p, 4));
        return Scalar{Type::real, std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(bits))), {}};
      }
      if (info == 3) {
        if (available < 8) return fail("real runs past the objects");
        return Scalar{Type::real, readBigEndian(p, 8), {}};
      }
      return fail("invalid real size");
    }
    case 0x30: {
      if (marker != markerDate) return fail("invalid date");
      if (available < 8) return fail("date runs past the objects");
      const std::uint64_t bits = readBigEndian(p, 8);
      if (!PropertyList::Date{std::bit_cast<double>(bits)}.isFinite()) {
        return fail(BinaryPropertyListFormat::dateNotFinite);
      }
      return Scalar{Type::date, bits, {}};
    }
    case markerData: {
      const auto data = extent(offset, 1);
      if (!data || !charge(data->count)) return std::nullopt;
      return Scalar{Type::data, 0, *data};
    }
    case markerAscii:
    case markerUtf16:
      return readText(offset);
    default:
      return fail("unsupported object type");
  }
}

}  // namespace vantle::platform
