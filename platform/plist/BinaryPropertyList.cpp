/*
 * Converts between PropertyList values and bytes in the bplist00 binary format. Reading starts
 * from the 32-byte trailer, which locates the offset table, and then follows references
 * recursively from the top object, holding offsets and counts below the table and charging a
 * budget for what it builds. Writing first flattens the value into a numbered list of objects with
 * equal scalars merged, then emits objects, offset table and trailer in that order, since the
 * reference width depends on the number of objects and the offset width on where the table starts.
 * Both directions enforce the same depth limit and report failure as a PropertyListError.
 */
#include "platform/plist/BinaryPropertyList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <limits>
#include <unordered_map>

namespace vantle::platform::BinaryPropertyList {

namespace {

constexpr std::string_view header = "bplist00";
constexpr std::size_t trailerSize = 32;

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

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

// Does no checking, so callers must pass neither a surrogate nor anything above U+10FFFF. The high
// bits go into the lead byte and each later byte takes six: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29,
// that is C3 A9.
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

// Strict UTF-8 to UTF-16: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8ToUtf16(std::string_view text, std::vector<std::uint16_t>& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    char32_t c = 0;
    std::size_t length = 0;
    if (b0 < 0x80) {
      c = b0;
      length = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      c = b0 & 0x1F;
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      c = b0 & 0x0F;
      length = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      c = b0 & 0x07;
      length = 4;
    } else {
      // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong forms,
      // and by F5 upward, which would pass U+10FFFF.
      return false;
    }
    // Checked before the loop reads ahead, so a sequence cut off at the end is refused without
    // reading past the text.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 would decode to 0, and ED A0 80 to the
    // surrogate D800.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
    i += length;
  }
  return true;
}

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// ---- Reading ----------------------------------------------------------------------

class Reader {
 public:
  // Holds only a view, so the input must outlive the Reader. The budget is 8 MiB plus 16 times the
  // input size and caps what the decoded value may cost (see charge).
  explicit Reader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), budget_((std::size_t{8} << 20) + bytes.size() * 16) {}

  // Validates the trailer before any object is touched, because the later bounds checks rely on
  // it: both widths are non-zero, the offset table lies before the trailer, and each object number
  // below objectCount_ has a full table entry.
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
    // Dividing instead of multiplying keeps a huge count from overflowing. The test also bounds
    // the count by the input's size before onPath_ is allocated from it.
    if (objectCount > (trailerStart - tableOffset) / offsetSize_) return failure("offset table out of range");
    // One-byte references can name 256 objects, numbers 0 to 255. Eight-byte ones are left out
    // because shifting a 64-bit value by 64 is undefined.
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
  // Returns false so that callers can return its result directly. The first message wins, so run
  // reports the original cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Objects may be shared, so a small input can describe a vast tree: twenty arrays, each holding
  // the next one twice, unfold to about a million values. Costs are charged before the memory is
  // taken and are not refunded.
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
    // Fifteen in the low nibble means that an integer with the real count follows: 5F 10 14 begins
    // an ASCII string of 0x14 = 20 bytes whose text starts at offset + 3.
    if (info == 0x0F) {
      if (start >= tableOffset_) return fail("count runs past the objects");
      const std::uint8_t marker = bytes_[start];
      if ((marker & 0xF0) != markerInteger || (marker & 0x0F) > 3) return fail("invalid count");
      const std::size_t size = std::size_t{1} << (marker & 0x0F);
      if (tableOffset_ - start - 1 < size) return fail("count runs past the objects");
      n = readBigEndian(bytes_.data() + start + 1, size);
      start += 1 + size;
    }
    // unit is the size of one counted item, such as 2 for UTF-16 or two references for a
    // dictionary entry. Dividing the room by it avoids overflow for counts near 2^64.
    if (start > tableOffset_ || n > (tableOffset_ - start) / unit) return fail("contents run past the objects");
    countOut = static_cast<std::size_t>(n);
    return true;
  }

  // Decodes a string object to UTF-8, for values and dictionary keys alike. parse calls it for
  // values only on a string marker, so the last failure can only come from a key.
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
      // A single unit needs at most three UTF-8 bytes and a surrogate pair four, so n * 3 covers
      // the result.
      if (!count(offset, 2, n, start) || !charge(n * 3)) return false;
      const auto* p = bytes_.data() + start;
      out.clear();
      out.reserve(n * 3);
      for (std::size_t i = 0; i < n; ++i) {
        char32_t unit = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n) {
          const char32_t low = static_cast<char32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // The pair D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = U+1D11E; the extra ++i
            // steps over the low half.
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

  // Decodes the object numbered ref into out, recursing through containers. Children must pass
  // enter first. A false return ends the whole read, which is why the failure paths leave onPath_
  // flags set.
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
          // A 16-byte integer is accepted if its value fits in 64 bits: a zero upper half gives an
          // unsigned value, and an upper half of all ones with the low half's top bit set gives a
          // negative one.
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
        // Cleared so that a sibling may refer to the same object again: sharing is allowed, and
        // only a reference to a container still open is refused.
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
          // The key references all come first, then the value references: with n = 2 and one-byte
          // references, keys are at start and start + 1, values at start + 2 and start + 3.
          const std::uint64_t keyRef = readBigEndian(bytes_.data() + start + i * refSize_, refSize_);
          const std::uint64_t valueRef = readBigEndian(bytes_.data() + start + (n + i) * refSize_, refSize_);
          std::size_t keyOffset = 0;
          std::string key;
          PropertyList value;
          if (!objectOffset(keyRef, keyOffset) || !parseString(keyOffset, key)) return false;
          if (!enter(valueRef) || !parse(valueRef, depth + 1, value)) return false;
          // A repeated key keeps its first place and its last value.
          if (indexed) {
            // The stored position is where appendUnchecked below will put a new key. The index
            // takes its own copy of key, which is moved from only afterwards.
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
    // Checked here as well as in objectOffset, since onPath_ is indexed before parse gets to run.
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

// ---- Writing ----------------------------------------------------------------------

std::size_t sizeFor(std::uint64_t count) {
  if (count < (std::uint64_t{1} << 8)) return 1;
  if (count < (std::uint64_t{1} << 16)) return 2;
  if (count < (std::uint64_t{1} << 32)) return 4;
  return 8;
}

// Serves one run: out_ is moved out at the end and the tables are not reset. Objects view the text
// and data of the value being written, so that value must stay unchanged until run returns.
class Writer {
 public:
  std::expected<std::vector<std::uint8_t>, PropertyListError> run(const PropertyList& root) {
    // Sizing every buffer once up front keeps a large list from being copied as it grows.
    Census census;
    count(root, 0, census);
    objects_.reserve(census.values);
    childRefs_.reserve(census.references);
    // The size must be a power of two, since the probing code uses size minus one as a bit mask.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(1024, census.values)), 0);
    if (!flatten(root, 0).has_value()) return failure(std::move(error_));
    // The width depends on the number of objects, so it can be set only after flattening, and must
    // be set before any container is written.
    refSize_ = sizeFor(objects_.size());
    out_.reserve(64 + census.bytes * 2 + objects_.size() * (9 + 8) + childRefs_.size() * refSize_);
    out_.insert(out_.end(), header.begin(), header.end());
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
      offsets.push_back(out_.size());
      if (!writeObject(object)) return failure(std::move(error_));
    }
    const std::uint64_t tableOffset = out_.size();
    // Object offsets are all below tableOffset, so a width that holds it holds each of them.
    const std::size_t offsetSize = sizeFor(tableOffset);
    for (const auto offset : offsets) appendBigEndian(offset, offsetSize);
    // Builds the trailer: six zero bytes, the two widths, then object count, top object and table
    // offset in eight bytes each. The top object is 0 because flatten numbers the root first.
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize_));
    appendBigEndian(objects_.size(), 8);
    appendBigEndian(0, 8);
    appendBigEndian(tableOffset, 8);
    return std::move(out_);
  }

 private:
  enum class Kind : std::uint8_t { string, data, integer, bigInteger, real, date, boolean, array, dictionary };

  // One object of the file. Scalars carry their value (text or data as a view into the
  // value being written, numbers as their bits); containers the span of their references.
  struct Object {
    Kind kind = Kind::array;
    std::string_view bytes;
    std::uint64_t number = 0;
    std::uint32_t childBegin = 0;  // references are counted below 2^32 (see flatten)
    std::uint32_t childCount = 0;
  };

  static Object objectOf(Kind kind, std::string_view bytes, std::uint64_t number = 0) {
    Object object;
    object.kind = kind;
    object.bytes = bytes;
    object.number = number;
    return object;
  }

  // Kind takes part, so integer 1, true and 1.0 stay separate objects. Reals are compared by their
  // bits, which keeps 0.0 and -0.0 apart and lets identical NaNs merge.
  static bool sameScalar(const Object& a, const Object& b) {
    return a.kind == b.kind && a.number == b.number && a.bytes == b.bytes;
  }

  // Upper bounds of what the value writes: objects, references and text bytes.
  struct Census {
    std::size_t values = 0;
    std::size_t references = 0;
    std::size_t bytes = 0;
  };

  // Walks the tree without merging equal scalars, so the totals can exceed what is written.
  // Dictionary keys count as values too, since each may become an object. Stopping at the depth
  // limit also bounds this recursion.
  static void count(const PropertyList& value, std::size_t depth, Census& census) {
    ++census.values;
    if (depth > maximumDepth) return;  // flatten refuses it
    if (const auto* items = value.array()) {
      census.references += items->size();
      for (const auto& item : *items) count(item, depth + 1, census);
    } else if (const auto* dictionary = value.dictionary()) {
      census.references += 2 * dictionary->size();
      census.values += dictionary->size();
      for (const auto& [key, item] : *dictionary) {
        census.bytes += key.size();
        count(item, depth + 1, census);
      }
    } else if (const auto* text = value.string()) {
      census.bytes += text->size();
    } else if (const auto* data = value.data()) {
      census.bytes += data->size();
    }
  }

  // Must agree with sameScalar: it draws only on the kind and the number or bytes, so equal
  // scalars get equal hashes.
  static std::uint64_t hashOf(const Object& object) {
    std::uint64_t h = object.number;
    if (object.kind == Kind::string || object.kind == Kind::data) h = std::hash<std::string_view>{}(object.bytes);
    h ^= static_cast<std::uint64_t>(object.kind) * 0x9E3779B97F4A7C15ULL;
    // The finalizer of splitmix64: every input bit reaches the low bits the table uses.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
  }

  // Re-enters an object after the table has grown. No comparison is needed, as the entries are
  // already distinct, and probing ends because unique keeps at least half of the slots empty.
  void place(std::uint32_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashOf(objects_[slot - 1]) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  // Equal scalars are written once, as the platform's encoder does: an open-addressing
  // table of object numbers plus one (0: empty), compared by value.
  std::uint64_t unique(const Object& object) {
    // Grows before an insertion could pass half full: with 1024 slots, a call made when 512
    // scalars are stored doubles the table to 2048. This must come before mask and at are
    // computed, as both depend on the size.
    if (2 * (scalarCount_ + 1) > slots_.size()) {
      std::vector<std::uint32_t> old(std::max<std::size_t>(1024, slots_.size() * 2), 0);
      old.swap(slots_);
      for (const auto slot : old) {
        if (slot != 0) place(slot);
      }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashOf(object) & mask;
    while (slots_[at] != 0) {
      if (sameScalar(objects_[slots_[at] - 1], object)) return slots_[at] - 1;
      at = (at + 1) & mask;
    }
    const auto number = static_cast<std::uint32_t>(objects_.size());
    slots_[at] = number + 1;
    ++scalarCount_;
    objects_.push_back(object);
    return number;
  }

  // Gives the object number of a value, adding it (and what it holds) on first sight.
  std::optional<std::uint64_t> flatten(const PropertyList& value, std::size_t depth) {
    if (depth > maximumDepth) {
      error_ = "containers nested too deeply";
      return std::nullopt;
    }
    if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() - 1 ||
        childRefs_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
      error_ = "too many objects";
      return std::nullopt;
    }
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) return unique(objectOf(Kind::string, *text));
    if (const auto* number = std::get_if<std::int64_t>(&storage)) {
      return unique(objectOf(Kind::integer, {}, static_cast<std::uint64_t>(*number)));
    }
    if (const auto* number = std::get_if<std::uint64_t>(&storage)) return unique(objectOf(Kind::bigInteger, {}, *number));
    if (const auto* number = std::get_if<double>(&storage)) {
      return unique(objectOf(Kind::real, {}, std::bit_cast<std::uint64_t>(*number)));
    }
    if (const auto* date = std::get_if<PropertyList::Date>(&storage)) {
      return unique(objectOf(Kind::date, {}, std::bit_cast<std::uint64_t>(date->secondsSinceReferenceDate)));
    }
    if (const auto* flag = std::get_if<bool>(&storage)) return unique(objectOf(Kind::boolean, {}, *flag ? 1u : 0u));
    if (const auto* bytes = std::get_if<PropertyList::Data>(&storage)) {
      return unique(objectOf(Kind::data, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
    // Containers are never shared: each is its own object, its children after it.
    const std::size_t number = objects_.size();
    if (const auto* items = value.array()) {
      objects_.push_back(objectOf(Kind::array, {}));
      const std::size_t begin = childRefs_.size();
      // Claims a contiguous run for this array's references now, because nested containers append
      // their own runs while the children are flattened.
      childRefs_.resize(begin + items->size());
      for (std::size_t i = 0; i < items->size(); ++i) {
        const auto child = flatten((*items)[i], depth + 1);
        if (!child) return std::nullopt;
        childRefs_[begin + i] = static_cast<std::uint32_t>(*child);
      }
      // Reached through the index again, since flattening the children may have reallocated
      // objects_.
      objects_[number].childBegin = static_cast<std::uint32_t>(begin);
      objects_[number].childCount = static_cast<std::uint32_t>(items->size());
      return number;
    }
    objects_.push_back(objectOf(Kind::dictionary, {}));
    const auto& dictionary = *value.dictionary();
    const std::size_t n = dictionary.size();
    const std::size_t begin = childRefs_.size();
    childRefs_.resize(begin + 2 * n);
    std::size_t i = 0;
    for (const auto& [key, item] : dictionary) {
      // Keys fill the first n places and values the next n, the layout Reader expects. Keys go
      // through unique, so one that recurs in many dictionaries is stored once.
      childRefs_[begin + i++] = static_cast<std::uint32_t>(unique(objectOf(Kind::string, key)));
    }
    i = 0;
    for (const auto& [key, item] : dictionary) {
      const auto child = flatten(item, depth + 1);
      if (!child) return std::nullopt;
      childRefs_[begin + n + i++] = static_cast<std::uint32_t>(*child);
    }
    objects_[number].childBegin = static_cast<std::uint32_t>(begin);
    objects_[number].childCount = static_cast<std::uint32_t>(n);
    return number;
  }

  // Emits the highest byte first: 300 in two bytes is 01 2C. Only the low size bytes are kept, so
  // size must be wide enough for the value.
  void appendBigEndian(std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }

  // Counts up to 14 fit in the marker; 15 itself cannot, since that nibble announces a separate
  // count. Fourteen ASCII characters begin with 5E, and 300 of them with 5F 11 01 2C.
  void appendMarker(std::uint8_t type, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(type | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(type | 0x0F));
    appendUnsigned(count);
  }

  // The low nibble is the base-two logarithm of the width, so 1, 2, 4 and 8 give 0 to 3. An
  // integer value of 2^63 or more must not come here, as Reader takes eight bytes as signed.
  void appendUnsigned(std::uint64_t value) {
    const std::size_t size = sizeFor(value);
    out_.push_back(static_cast<std::uint8_t>(markerInteger | std::countr_zero(size)));
    appendBigEndian(value, size);
  }

  // One byte of 0x80 or above moves the whole string to UTF-16. Invalid UTF-8 is found only here,
  // after flattening, and makes run fail. Empty text counts as ASCII and writes the single byte
  // 50.
  bool appendString(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      appendMarker(markerAscii, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return true;
    }
    if (!utf8ToUtf16(text, units_)) {
      error_ = "string is not valid UTF-8";
      return false;
    }
    // The count is in 16-bit units, so a surrogate pair counts as two.
    appendMarker(markerUtf16, units_.size());
    for (const auto unit : units_) appendBigEndian(unit, 2);
    return true;
  }

  void appendRefs(std::size_t begin, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) appendBigEndian(childRefs_[begin + i], refSize_);
  }

  bool writeObject(const Object& object) {
    switch (object.kind) {
      case Kind::string: return appendString(object.bytes);
      case Kind::data:
        appendMarker(markerData, object.bytes.size());
        out_.insert(out_.end(), object.bytes.begin(), object.bytes.end());
        return true;
      case Kind::integer:
        if (static_cast<std::int64_t>(object.number) < 0) {
          // Negative numbers take all eight bytes because shorter integers are read as unsigned:
          // -1 in one byte would come back as 255.
          out_.push_back(markerInteger | 3);
          appendBigEndian(object.number, 8);
        } else {
          appendUnsigned(object.number);
        }
        return true;
      case Kind::bigInteger:
        // Sixteen bytes with a zero upper half, because in eight bytes a value of 2^63 or more
        // would be read back as negative.
        out_.push_back(markerInteger | 4);
        appendBigEndian(0, 8);
        appendBigEndian(object.number, 8);
        return true;
      case Kind::real:
        out_.push_back(markerReal | 3);
        appendBigEndian(object.number, 8);
        return true;
      case Kind::date:
        out_.push_back(markerDate);
        appendBigEndian(object.number, 8);
        return true;
      case Kind::boolean: out_.push_back(object.number != 0 ? markerTrue : markerFalse); return true;
      case Kind::array:
        appendMarker(markerArray, object.childCount);
        appendRefs(object.childBegin, object.childCount);
        return true;
      case Kind::dictionary:
        appendMarker(markerDictionary, object.childCount);
        appendRefs(object.childBegin, 2 * object.childCount);
        return true;
    }
    return false;
  }

  std::vector<Object> objects_;
  std::vector<std::uint32_t> childRefs_;
  std::vector<std::uint32_t> slots_;
  // Counts the occupied slots rather than all objects, since containers are not in the table.
  std::size_t scalarCount_ = 0;
  std::vector<std::uint16_t> units_;
  std::size_t refSize_ = 1;
  std::vector<std::uint8_t> out_;
  std::string error_;
};

}  // namespace

// Compares all eight bytes, version digits included, so input starting with bplist01 is refused.
// The length test comes first to keep memcmp within the input.
bool hasHeader(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= header.size() && std::memcmp(bytes.data(), header.data(), header.size()) == 0;
}

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).run();
}

// Fails when containers nest past maximumDepth, when a string or key is not valid UTF-8, or when
// there are too many objects to number.
std::expected<std::vector<std::uint8_t>, PropertyListError> write(const PropertyList& value) {
  return Writer().run(value);
}

}  // namespace vantle::platform::BinaryPropertyList
