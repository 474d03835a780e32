#include "platform/plist/BinaryPropertyList.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/ustring.h>

#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::platform::BinaryPropertyList {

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

class Writer {
 public:
  std::expected<std::vector<std::uint8_t>, PropertyListError> run(const PropertyList& root) {
    // Sizing every buffer once up front keeps a large list from being copied as it grows.
    const Census census = censusOf(root);
    objects_.reserve(census.values);
    childRefs_.reserve(census.references);
    slots_.assign(std::bit_ceil(std::max<std::size_t>(1024, census.values)), 0);
    if (auto flattened = flatten(root); !flattened) return std::unexpected(std::move(flattened.error()));
    refSize_ = sizeFor(objects_.size());
    out_.reserve(64 + census.bytes * 2 + objects_.size() * (9 + 8) + childRefs_.size() * refSize_);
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
    std::uint32_t childBegin = 0;  // references are counted below 2^32 (see add)
    std::uint32_t childCount = 0;
  };

  static Object objectOf(Kind kind, std::string_view bytes, std::uint64_t number = 0) {
    Object object;
    object.kind = kind;
    object.bytes = bytes;
    object.number = number;
    return object;
  }

  static bool sameScalar(const Object& a, const Object& b) {
    return a.kind == b.kind && a.number == b.number && a.bytes == b.bytes;
  }

  // Upper bounds of what the value writes: objects, references and text bytes.
  struct Census {
    std::size_t values = 0;
    std::size_t references = 0;
    std::size_t bytes = 0;
  };

  // A container whose children are being visited, and the next child's position.
  struct Visit {
    const PropertyList* container = nullptr;
    std::size_t next = 0;
    std::size_t valueRefs = 0;  // where the references to its children's objects start
  };

  static std::size_t childCount(const PropertyList& container) {
    if (const auto* items = container.array()) return items->size();
    if (const auto* dictionary = container.dictionary()) return dictionary->size();
    return 0;
  }

  // An array's item, a dictionary's value.
  static const PropertyList& child(const PropertyList& container, std::size_t i) {
    if (const auto* items = container.array()) return (*items)[i];
    return (container.dictionary()->begin() + static_cast<std::ptrdiff_t>(i))->second;
  }

  // Values are visited depth first with a stack of containers on the heap, here and in
  // flatten(): recursion would take a stack frame per level of nesting.
  static Census censusOf(const PropertyList& root) {
    Census census;
    std::vector<Visit> open;
    // Counts a value and gives whether its children are to be counted.
    const auto count = [&census, &open](const PropertyList& value) {
      ++census.values;
      if (open.size() > maximumDepth) return false;  // flatten refuses it
      if (const auto* items = value.array()) {
        census.references += items->size();
      } else if (const auto* dictionary = value.dictionary()) {
        census.references += 2 * dictionary->size();
        census.values += dictionary->size();
        for (const auto& [key, item] : *dictionary) census.bytes += key.size();
      } else if (const auto* text = value.string()) {
        census.bytes += text->size();
      } else if (const auto* data = value.data()) {
        census.bytes += data->size();
      }
      return childCount(value) > 0;
    };
    if (count(root)) open.push_back({&root, 0});
    while (!open.empty()) {
      Visit& visit = open.back();
      if (visit.next == childCount(*visit.container)) {
        open.pop_back();
        continue;
      }
      const PropertyList& item = child(*visit.container, visit.next++);
      if (count(item)) open.push_back({&item, 0});
    }
    return census;
  }

  static std::uint64_t hashOf(const Object& object) {
    std::uint64_t h = object.number;
    if (object.kind == Kind::string || object.kind == Kind::data) h = std::hash<std::string_view>{}(object.bytes);
    h ^= static_cast<std::uint64_t>(object.kind) * 0x9E3779B97F4A7C15ULL;
    // The finalizer of splitmix64: every input bit reaches the low bits the table uses.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
  }

  void place(std::uint32_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashOf(objects_[slot - 1]) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  // Equal scalars are written once, as the platform's encoder does: an open-addressing
  // table of object numbers plus one (0: empty), compared by value.
  std::uint32_t unique(const Object& object) {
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

  // Numbers every object of the value, children after their container and each
  // container's children in order, and gives the root's number.
  std::expected<std::uint32_t, PropertyListError> flatten(const PropertyList& root) {
    const auto rootNumber = add(root);
    if (!rootNumber) return rootNumber;
    while (!visits_.empty()) {
      Visit& visit = visits_.back();
      if (visit.next == childCount(*visit.container)) {
        visits_.pop_back();
        continue;
      }
      const std::size_t slot = visit.valueRefs + visit.next;
      const auto number = add(child(*visit.container, visit.next++));  // may add a visit, moving the others
      if (!number) return number;
      childRefs_[slot] = *number;
    }
    return rootNumber;
  }

  // Gives the object number of a value: a scalar's, written once however often it comes;
  // or a new container's, whose children flatten() visits next.
  std::expected<std::uint32_t, PropertyListError> add(const PropertyList& value) {
    if (visits_.size() > maximumDepth) return failure("containers nested too deeply");
    if (objects_.size() >= std::numeric_limits<std::uint32_t>::max() - 1 ||
        childRefs_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
      return failure("too many objects");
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
      // The reader refuses such a date; a file holding one could never be read back.
      if (!date->isFinite()) return failure("date is not a finite number of seconds");
      return unique(objectOf(Kind::date, {}, std::bit_cast<std::uint64_t>(date->secondsSinceReferenceDate)));
    }
    if (const auto* flag = std::get_if<bool>(&storage)) return unique(objectOf(Kind::boolean, {}, *flag ? 1u : 0u));
    if (const auto* bytes = std::get_if<PropertyList::Data>(&storage)) {
      return unique(objectOf(Kind::data, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
    // Containers are never shared: each is its own object, its children after it, and a
    // dictionary's keys before its values.
    const auto number = static_cast<std::uint32_t>(objects_.size());
    const auto* dictionary = value.dictionary();
    const std::size_t count = childCount(value);
    Object object = objectOf(dictionary != nullptr ? Kind::dictionary : Kind::array, {});
    object.childBegin = static_cast<std::uint32_t>(childRefs_.size());
    object.childCount = static_cast<std::uint32_t>(count);
    objects_.push_back(object);
    childRefs_.resize(childRefs_.size() + (dictionary != nullptr ? 2 * count : count));
    std::size_t valueRefs = object.childBegin;
    if (dictionary != nullptr) {
      for (const auto& [key, item] : *dictionary) childRefs_[valueRefs++] = unique(objectOf(Kind::string, key));
    }
    visits_.push_back({&value, 0, valueRefs});
    return number;
  }

  void appendBigEndian(std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }

  void appendMarker(std::uint8_t type, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(type | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(type | 0x0F));
    appendUnsigned(count);
  }

  void appendUnsigned(std::uint64_t value) {
    const std::size_t size = sizeFor(value);
    out_.push_back(static_cast<std::uint8_t>(markerInteger | std::countr_zero(size)));
    appendBigEndian(value, size);
  }

  std::expected<void, PropertyListError> appendString(std::string_view text) {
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

  void appendRefs(std::size_t begin, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) appendBigEndian(childRefs_[begin + i], refSize_);
  }

  std::expected<void, PropertyListError> writeObject(const Object& object) {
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
        appendMarker(markerArray, object.childCount);
        appendRefs(object.childBegin, object.childCount);
        return {};
      case Kind::dictionary:
        appendMarker(markerDictionary, object.childCount);
        appendRefs(object.childBegin, 2 * object.childCount);
        return {};
    }
    return failure("unknown object kind");
  }

  std::vector<Object> objects_;
  std::vector<std::uint32_t> childRefs_;
  std::vector<Visit> visits_;  // the containers flatten() is in, outermost first
  std::vector<std::uint32_t> slots_;
  std::size_t scalarCount_ = 0;
  std::size_t refSize_ = 1;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, PropertyListError> write(const PropertyList& value) {
  return Writer().run(value);
}

}  // namespace vantle::platform::BinaryPropertyList
