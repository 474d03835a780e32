#include "platform/plist/BinaryPropertyList.h"

#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform::BinaryPropertyList {

namespace {

using namespace BinaryPropertyListFormat;

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
    PropertyList root;
    if (!parse(top, 0, root)) return failure(std::move(error_));
    return root;
  }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool charge(std::size_t cost) {
    if (cost > budget_) return fail("references expand beyond the size the input allows");
    budget_ -= cost;
    return true;
  }

  // Where an object starts; objects lie between the header and the offset table.
  bool objectOffset(std::uint64_t ref, std::size_t& offset) {
    if (ref >= objectCount_) return fail("object reference out of range");
    const std::uint64_t value = readBigEndian(bytes_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
    if (value < header.size() || value >= tableOffset_) return fail("object offset out of range");
    offset = static_cast<std::size_t>(value);
    return true;
  }

  // The count of a data, string or container object and where its contents start.
  bool count(std::size_t offset, std::size_t unit, std::size_t& countOut, std::size_t& start) {
    const std::uint8_t info = bytes_[offset] & 0x0F;
    std::uint64_t n = info;
    start = offset + 1;
    if (info == 0x0F) {
      if (start >= tableOffset_) return fail("count runs past the objects");
      const std::uint8_t marker = bytes_[start];
      if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3) return fail("invalid count");
      const std::size_t size = std::size_t{1} << (marker & 0x0F);
      if (tableOffset_ - start - 1 < size) return fail("count runs past the objects");
      n = readBigEndian(bytes_.data() + start + 1, size);
      start += 1 + size;
    }
    if (start > tableOffset_ || n > (tableOffset_ - start) / unit) return fail("contents run past the objects");
    countOut = static_cast<std::size_t>(n);
    return true;
  }

  bool parseString(std::size_t offset, std::string& out) {
    const std::uint8_t kind = bytes_[offset] & 0xF0;
    std::size_t n = 0;
    std::size_t start = 0;
    if (kind == markerAscii) {
      if (!count(offset, 1, n, start) || !charge(n)) return false;
      const auto* p = bytes_.data() + start;
      for (std::size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80) return fail("non-ASCII byte in an ASCII string");
      }
      out.assign(reinterpret_cast<const char*>(p), n);
      return true;
    }
    if (kind == markerUtf16) {
      if (!count(offset, 2, n, start) || !charge(n * 3)) return false;
      const auto* p = bytes_.data() + start;
      out.clear();
      out.reserve(n * 3);
      for (std::size_t i = 0; i < n; ++i) {
        char32_t unit = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n) {
          const char32_t low = static_cast<char32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
            continue;
          }
        }
        // A lone surrogate has no UTF-8 form; it reads as the replacement character.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        appendUtf8(out, unit);
      }
      return true;
    }
    return fail("dictionary key is not a string");
  }

  bool parse(std::uint64_t ref, std::size_t depth, PropertyList& out) {
    if (depth > maximumDepth) return fail("containers nested too deeply");
    std::size_t offset = 0;
    if (!objectOffset(ref, offset) || !charge(sizeof(PropertyList))) return false;
    const std::uint8_t marker = bytes_[offset];
    const std::uint8_t info = marker & 0x0F;
    const std::size_t available = tableOffset_ - offset - 1;
    switch (marker & 0xF0) {
      case 0x00:
        if (marker == markerFalse || marker == markerTrue) {
          out = PropertyList(marker == markerTrue);
          return true;
        }
        return fail("unsupported simple object");
      case markerInteger: {
        if (info > 4) return fail("invalid integer size");
        const std::size_t size = std::size_t{1} << info;
        if (available < size) return fail("integer runs past the objects");
        const auto* p = bytes_.data() + offset + 1;
        if (size < 8) {
          out = PropertyList(readBigEndian(p, size));  // 1, 2 and 4 bytes are unsigned
        } else if (size == 8) {
          out = PropertyList(static_cast<std::int64_t>(readBigEndian(p, 8)));
        } else {
          const std::uint64_t high = readBigEndian(p, 8);
          const std::uint64_t low = readBigEndian(p + 8, 8);
          if (high == 0) {
            out = PropertyList(low);
          } else if (high == ~std::uint64_t{0} && (low >> 63) == 1) {
            out = PropertyList(static_cast<std::int64_t>(low));
          } else {
            return fail("integer out of the 64-bit range");
          }
        }
        return true;
      }
      case markerReal: {
        if (info == 2) {
          if (available < 4) return fail("real runs past the objects");
          const auto bits = static_cast<std::uint32_t>(readBigEndian(bytes_.data() + offset + 1, 4));
          out = PropertyList(static_cast<double>(std::bit_cast<float>(bits)));
          return true;
        }
        if (info == 3) {
          if (available < 8) return fail("real runs past the objects");
          out = PropertyList(std::bit_cast<double>(readBigEndian(bytes_.data() + offset + 1, 8)));
          return true;
        }
        return fail("invalid real size");
      }
      case 0x30: {
        if (marker != markerDate) return fail("invalid date");
        if (available < 8) return fail("date runs past the objects");
        out = PropertyList(PropertyList::Date{std::bit_cast<double>(readBigEndian(bytes_.data() + offset + 1, 8))});
        return true;
      }
      case markerData: {
        std::size_t n = 0;
        std::size_t start = 0;
        if (!count(offset, 1, n, start) || !charge(n)) return false;
        out = PropertyList(PropertyList::Data(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                                              bytes_.begin() + static_cast<std::ptrdiff_t>(start + n)));
        return true;
      }
      case markerAscii:
      case markerUtf16: {
        std::string text;
        if (!parseString(offset, text)) return false;
        out = PropertyList(std::move(text));
        return true;
      }
      case markerArray: {
        std::size_t n = 0;
        std::size_t start = 0;
        if (!count(offset, refSize_, n, start) || !charge(n * sizeof(PropertyList))) return false;
        onPath_[ref] = true;
        PropertyList::Array items(n);
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint64_t child = readBigEndian(bytes_.data() + start + i * refSize_, refSize_);
          if (!enter(child) || !parse(child, depth + 1, items[i])) return false;
        }
        onPath_[ref] = false;
        out = PropertyList(std::move(items));
        return true;
      }
      case markerDictionary: {
        std::size_t n = 0;
        std::size_t start = 0;
        if (!count(offset, 2 * std::size_t{refSize_}, n, start) ||
            !charge(n * sizeof(PropertyList::Dictionary::Entry))) {
          return false;
        }
        onPath_[ref] = true;
        PropertyList::Dictionary dictionary;
        dictionary.reserve(n);
        // Small dictionaries look for a repeated key directly; large ones through an index.
        std::unordered_map<std::string, std::size_t> index;
        const bool indexed = n > 16;
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint64_t keyRef = readBigEndian(bytes_.data() + start + i * refSize_, refSize_);
          const std::uint64_t valueRef = readBigEndian(bytes_.data() + start + (n + i) * refSize_, refSize_);
          std::size_t keyOffset = 0;
          std::string key;
          PropertyList value;
          if (!objectOffset(keyRef, keyOffset) || !parseString(keyOffset, key)) return false;
          if (!enter(valueRef) || !parse(valueRef, depth + 1, value)) return false;
          // A repeated key keeps its first place and its last value.
          if (indexed) {
            const auto [it, inserted] = index.try_emplace(key, dictionary.size());
            if (!inserted) {
              (dictionary.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
              continue;
            }
          } else if (auto* existing = dictionary.find(key)) {
            *existing = std::move(value);
            continue;
          }
          dictionary.appendUnchecked(std::move(key), std::move(value));
        }
        onPath_[ref] = false;
        out = PropertyList(std::move(dictionary));
        return true;
      }
      default:
        return fail("unsupported object type");
    }
  }

  // A reference back to a container still being read is a cycle.
  bool enter(std::uint64_t ref) {
    if (ref >= objectCount_) return fail("object reference out of range");
    if (onPath_[ref]) return fail("reference cycle");
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t budget_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::size_t tableOffset_ = 0;
  std::vector<bool> onPath_;
  std::string error_;
};

}  // namespace

bool hasHeader(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= header.size() && std::memcmp(bytes.data(), header.data(), header.size()) == 0;
}

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).run();
}

}  // namespace vantle::platform::BinaryPropertyList
