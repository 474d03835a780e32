#include "platform/plist/BinaryPropertyList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <unicode/ustring.h>

#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/PropertyListDictionaryBuilder.h"

namespace vantle::platform::BinaryPropertyList {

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

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), budget_((std::size_t{8} << 20) + bytes.size() * 16) {}

  std::expected<PropertyList, PropertyListError> run() {
    if (!hasHeader(bytes_)) return failure("not a binary property list");
    if (bytes_.size() < header.size() + 1 + trailerSize) return failure("too short for a binary property list");
    const std::uint8_t* trailer = bytes_.data() + bytes_.size() - trailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const auto validSize = [](std::size_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
    if (!validSize(offsetSize_) || !validSize(refSize_)) return failure("invalid offset or reference size");
    const std::size_t trailerStart = bytes_.size() - trailerSize;
    if (objectCount == 0 || top >= objectCount) return failure("invalid object count or top object");
    if (tableOffset < header.size() + 1 || tableOffset > trailerStart) return failure("offset table out of range");
    if (objectCount > (trailerStart - tableOffset) / offsetSize_) return failure("offset table out of range");
    if (refSize_ < 8 && objectCount > (std::uint64_t{1} << (8 * refSize_))) {
      return failure("more objects than references can name");
    }
    objectCount_ = objectCount;
    tableOffset_ = static_cast<std::size_t>(tableOffset);
    onPath_.assign(objectCount_, false);
    return readTree(top);
  }

 private:
  // Where the contents of a data, string or container object start, and how many units they hold.
  struct Extent {
    std::size_t start = 0;
    std::size_t count = 0;
  };

  // A container being read: its references, how many of them are read, what they gave.
  struct Level {
    std::uint64_t ref = 0;
    bool isDictionary = false;
    Extent refs;
    std::size_t next = 0;
    PropertyList::Array items;
    PropertyListDictionaryBuilder dictionary;
    std::string key;  // the key whose value is being read

    void add(PropertyList&& value) {
      if (isDictionary) {
        dictionary.set(std::move(key), std::move(value));
      } else {
        items.push_back(std::move(value));
      }
    }
  };

  std::expected<void, PropertyListError> charge(std::size_t cost) {
    if (cost > budget_) return failure("references expand beyond the size the input allows");
    budget_ -= cost;
    return {};
  }

  // Where an object starts; objects lie between the header and the offset table.
  std::expected<std::size_t, PropertyListError> objectOffset(std::uint64_t ref) const {
    if (ref >= objectCount_) return failure("object reference out of range");
    const std::uint64_t value = readBigEndian(bytes_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
    if (value < header.size() || value >= tableOffset_) return failure("object offset out of range");
    return static_cast<std::size_t>(value);
  }

  std::expected<Extent, PropertyListError> extent(std::size_t offset, std::size_t unit) const {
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

  std::uint64_t reference(std::size_t at) const { return readBigEndian(bytes_.data() + at, refSize_); }

  std::expected<std::string, PropertyListError> readString(std::size_t offset) {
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

  // Containers are read with a stack of levels on the heap, never by recursion: a list
  // nested maximumDepth deep read by recursion took more than 256 KiB of stack, which is
  // all some of the project's threads have.
  std::expected<PropertyList, PropertyListError> readTree(std::uint64_t top) {
    if (auto opened = open(top); !opened) return std::unexpected(std::move(opened.error()));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.refs.count) {
        onPath_[level.ref] = false;
        PropertyList done =
            level.isDictionary ? PropertyList(level.dictionary.take()) : PropertyList(std::move(level.items));
        levels_.pop_back();
        place(std::move(done));
        continue;
      }
      const std::size_t i = level.next++;
      std::uint64_t child = reference(level.refs.start + i * refSize_);
      if (level.isDictionary) {
        const auto keyOffset = objectOffset(child);
        if (!keyOffset) return std::unexpected(keyOffset.error());
        auto key = readString(*keyOffset);
        if (!key) return std::unexpected(std::move(key.error()));
        level.key = std::move(*key);
        child = reference(level.refs.start + (level.refs.count + i) * refSize_);
      }
      if (auto entered = enter(child); !entered) return std::unexpected(entered.error());
      // Opening a container adds a level, which may move the levels: `level` is stale now.
      if (auto opened = open(child); !opened) return std::unexpected(std::move(opened.error()));
    }
    return std::move(root_);
  }

  // A value read whole goes to the container being read, or is the root.
  void place(PropertyList&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
    } else {
      levels_.back().add(std::move(value));
    }
  }

  // Reads a scalar object whole and places it; a container opens a new level for
  // readTree to fill.
  std::expected<void, PropertyListError> open(std::uint64_t ref) {
    if (levels_.size() > maximumDepth) return failure("containers nested too deeply");
    const auto found = objectOffset(ref);
    if (!found) return std::unexpected(found.error());
    if (auto paid = charge(sizeof(PropertyList)); !paid) return std::unexpected(paid.error());
    const std::size_t offset = *found;
    const std::uint8_t kind = bytes_[offset] & 0xF0;
    if (kind == markerArray || kind == markerDictionary) {
      const bool isDictionary = kind == markerDictionary;
      const auto refs = extent(offset, isDictionary ? 2 * refSize_ : refSize_);
      if (!refs) return std::unexpected(refs.error());
      const std::size_t cost = refs->count * (isDictionary ? sizeof(PropertyList::Dictionary::Entry) : sizeof(PropertyList));
      if (auto paid = charge(cost); !paid) return std::unexpected(paid.error());
      Level& level = levels_.emplace_back();
      level.ref = ref;
      level.isDictionary = isDictionary;
      level.refs = *refs;
      if (isDictionary) {
        level.dictionary = PropertyListDictionaryBuilder(refs->count);
      } else {
        level.items.reserve(refs->count);
      }
      onPath_[ref] = true;
      return {};
    }
    auto scalar = readScalar(offset);
    if (!scalar) return std::unexpected(std::move(scalar.error()));
    place(std::move(*scalar));
    return {};
  }

  std::expected<PropertyList, PropertyListError> readScalar(std::size_t offset) {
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

  // A reference back to a container still being read is a cycle.
  std::expected<void, PropertyListError> enter(std::uint64_t ref) const {
    if (ref >= objectCount_) return failure("object reference out of range");
    if (onPath_[ref]) return failure("reference cycle");
    return {};
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t budget_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::size_t tableOffset_ = 0;
  std::vector<bool> onPath_;
  std::vector<Level> levels_;  // the containers being read, outermost first
  PropertyList root_;
};

}  // namespace

bool hasHeader(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= header.size() && std::memcmp(bytes.data(), header.data(), header.size()) == 0;
}

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).run();
}

}  // namespace vantle::platform::BinaryPropertyList
