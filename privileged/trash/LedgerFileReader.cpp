#include "privileged/trash/LedgerFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListEncoding.h"
#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/BinaryPropertyListObjects.h"
#include "platform/plist/PropertyListReader.h"

namespace vantle::LedgerFile {

using Entry = LedgerEntry;
using platform::BinaryPropertyListObjects;
namespace Encoding = platform::BinaryPropertyListEncoding;
namespace Format = platform::BinaryPropertyListFormat;
using platform::PropertyList;

namespace {

// ---- Reading -------------------------------------------------------------------------

// How reading the binary objects directly ended, when it gave no entries.
enum class Stop {
  notAList,     // not a property list holding an array: the tree reader says the same
  otherLayout,  // an element holds containers deeper than an entry's: left to the tree reader
};

class EntryReader {
 public:
  EntryReader(BinaryPropertyListObjects objects, std::deque<std::string>& texts)
      : objects_(std::move(objects)), texts_(texts) {}

  std::expected<std::vector<EntryView>, Stop> run() {
    const auto root = objects_.openValue(objects_.top());
    if (!root || !root->isContainer || root->isDictionary) return std::unexpected(Stop::notAList);
    std::vector<EntryView> entries;
    // Room for the entries a request adds, without moving a full ledger's.
    entries.reserve(root->refs.count + root->refs.count / 64 + 16);
    Fields fields;  // cleared for each element: made anew, it was a good part of the reading
    for (std::size_t i = 0; i < root->refs.count; ++i) {
      const auto element = objects_.openValue(objects_.reference(*root, i));
      if (!element) return std::unexpected(Stop::notAList);
      if (!element->isContainer) {
        // Not an entry, but read all the same: the tree reader refuses a file it cannot read.
        if (!objects_.readInPlace(element->offset)) return std::unexpected(Stop::notAList);
        continue;
      }
      if (!element->isDictionary) return std::unexpected(Stop::otherLayout);
      fields.clear();
      if (auto read = readElement(*element, fields); !read) return std::unexpected(read.error());
      if (auto entry = entryOf(fields)) entries.push_back(*entry);
    }
    return entries;
  }

 private:
  using Value = BinaryPropertyListObjects::Value;
  using Scalar = BinaryPropertyListObjects::Scalar;
  using Type = Scalar::Type;

  // The fields of one element as its keys gave them, the last value of a repeated key
  // kept, as the tree reader keeps it.
  // Plain scalars and a bit for each one present: optional ones cost a good part of the
  // reading in copies.
  enum Field : unsigned { path, volume, user, date, device, inode, birth, fieldCount };
  struct Fields {
    std::array<Scalar, fieldCount> scalars;
    unsigned present = 0;
    // The identity: absent, a dictionary (its three fields), or any other value.
    bool hasIdentity = false;
    bool identityIsDictionary = false;

    void clear() {
      present = 0;
      hasIdentity = false;
      identityIsDictionary = false;
    }
    [[nodiscard]] bool has(Field field) const { return (present & (1U << field)) != 0; }
    [[nodiscard]] const Scalar& operator[](Field field) const { return scalars[field]; }
    void set(Field field, const Scalar& scalar) {
      scalars[field] = scalar;
      present |= 1U << field;
    }
    void reset(Field field) { present &= ~(1U << field); }
  };

  static bool isText(const Scalar& scalar) { return scalar.type == Type::asciiText || scalar.type == Type::utf16Text; }

  // As PropertyList's int64() and uint64() read the value readScalar would make.
  static std::optional<std::int64_t> int64(const Scalar& scalar) {
    if (scalar.type != Type::integer) return std::nullopt;
    return static_cast<std::int64_t>(scalar.bits);
  }
  static std::optional<std::uint64_t> uint64(const Scalar& scalar) {
    if (scalar.type == Type::unsignedInteger) return scalar.bits;
    if (scalar.type == Type::integer && static_cast<std::int64_t>(scalar.bits) >= 0) return scalar.bits;
    return std::nullopt;
  }

  std::string_view textOf(const Scalar& scalar) {
    if (scalar.type == Type::asciiText) return objects_.asciiText(scalar);
    return texts_.emplace_back(objects_.text(scalar));
  }

  // Readable::decode on the fields instead of a dictionary.
  std::optional<EntryView> entryOf(const Fields& fields) {
    if (!fields.has(path) || !isText(fields[path]) || !fields.hasIdentity || !fields.has(user) || !fields.has(date)) {
      return std::nullopt;
    }
    if (!fields.identityIsDictionary || !fields.has(device) || !fields.has(inode) || !fields.has(birth)) {
      return std::nullopt;
    }
    const auto deviceValue = int64(fields[device]);
    const auto inodeValue = uint64(fields[inode]);
    const auto birthValue = int64(fields[birth]);
    const auto userValue = uint64(fields[user]);
    if (!deviceValue || !inodeValue || !birthValue || !userValue || fields[date].type != Type::date ||
        *userValue > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    if (fields.has(volume) && !isText(fields[volume])) return std::nullopt;
    EntryView entry{textOf(fields[path]),
                    ItemIdentity{*deviceValue, *inodeValue, *birthValue},
                    std::nullopt,
                    static_cast<std::uint32_t>(*userValue),
                    {std::bit_cast<double>(fields[date].bits)}};
    if (fields.has(volume)) entry.volume = textOf(fields[volume]);
    return entry;
  }

  std::expected<void, Stop> readElement(const Value& element, Fields& fields) {
    const std::size_t count = element.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(element, k), scratch_);
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(element, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      if (value->isContainer) {
        if (*key != LedgerKeys::identity || !value->isDictionary) return std::unexpected(Stop::otherLayout);
        fields.hasIdentity = true;
        fields.identityIsDictionary = true;
        fields.reset(device);
        fields.reset(inode);
        fields.reset(birth);
        if (auto read = readIdentity(*value, fields); !read) return read;
        continue;
      }
      const auto read = objects_.readInPlace(value->offset);
      if (!read) return std::unexpected(Stop::notAList);
      if (*key == LedgerKeys::path) {
        fields.set(path, *read);
      } else if (*key == LedgerKeys::identity) {
        fields.hasIdentity = true;
        fields.identityIsDictionary = false;
      } else if (*key == LedgerKeys::volume) {
        fields.set(volume, *read);
      } else if (*key == LedgerKeys::user) {
        fields.set(user, *read);
      } else if (*key == LedgerKeys::date) {
        fields.set(date, *read);
      }
    }
    return {};
  }

  std::expected<void, Stop> readIdentity(const Value& identity, Fields& fields) {
    const std::size_t count = identity.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(identity, k), scratch_);
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(identity, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      // A container here may even be an enclosing one: only the tree reader tells cycles.
      if (value->isContainer) return std::unexpected(Stop::otherLayout);
      const auto read = objects_.readInPlace(value->offset);
      if (!read) return std::unexpected(Stop::notAList);
      if (*key == LedgerKeys::device) {
        fields.set(device, *read);
      } else if (*key == LedgerKeys::inode) {
        fields.set(inode, *read);
      } else if (*key == LedgerKeys::birth) {
        fields.set(birth, *read);
      }
    }
    return {};
  }

  BinaryPropertyListObjects objects_;
  std::deque<std::string>& texts_;
  std::string scratch_;  // a key that is not ASCII
};

// The entries of a file laid out as this helper's writer lays it out, read in one pass
// without the per-object calls of EntryReader, which cost a fresh process most of its
// first read: every element a dictionary of an entry's keys in the writer's order, naming
// the same key objects as the first; its identity a dictionary of the identity's three
// keys likewise; every value a scalar of the type an entry needs. Each object is checked
// as openValue and readInPlace check it, and what they would charge is charged in one sum.
// Gives nothing for any other file, or one it could not read, which EntryReader then reads
// from the start: what it gives is what EntryReader gives.
class OwnLayoutReader {
 public:
  OwnLayoutReader(BinaryPropertyListObjects objects, std::span<const std::uint8_t> bytes,
                  std::deque<std::string>& texts)
      : objects_(std::move(objects)),
        bytes_(bytes.data()),
        tableOffset_(objects_.tableOffset()),
        offsetSize_(objects_.offsetSize()),
        refSize_(objects_.referenceSize()),
        objectCount_(objects_.objectCount()),
        texts_(texts) {}

  std::optional<std::vector<EntryView>> run() {
    const auto root = objects_.openValue(objects_.top());
    if (!root || !root->isContainer || root->isDictionary) return std::nullopt;
    std::vector<EntryView> entries;
    entries.reserve(root->refs.count + root->refs.count / 64 + 16);  // as EntryReader reserves
    for (std::size_t i = 0; i < root->refs.count; ++i) {
      if (!readEntry(objects_.reference(*root, i), entries)) return std::nullopt;
    }
    if (!objects_.charge(charged_)) return std::nullopt;
    return entries;
  }

 private:
  using Scalar = BinaryPropertyListObjects::Scalar;
  using Type = Scalar::Type;
  static constexpr std::array<std::string_view, 4> entryKeys = {LedgerKeys::path, LedgerKeys::identity,
                                                                LedgerKeys::user, LedgerKeys::date};
  static constexpr std::array<std::string_view, 5> entryKeysWithVolume = {
      LedgerKeys::path, LedgerKeys::identity, LedgerKeys::volume, LedgerKeys::user, LedgerKeys::date};
  static constexpr std::array<std::string_view, 3> identityKeys = {LedgerKeys::device, LedgerKeys::inode,
                                                                   LedgerKeys::birth};

  // The key objects of one kind of dictionary, found in the first one read.
  struct Keys {
    std::array<std::uint64_t, 5> references{};
    std::size_t cost = 0;  // what readKey charges for them
    bool known = false;
  };
  // An integer as readInPlace reads it.
  struct Integer {
    std::uint64_t bits = 0;
    bool unsignedOnly = false;  // the 16-byte form above the signed range
  };

  std::uint64_t reference(const std::uint8_t* references, std::size_t i) const {
    return BinaryPropertyListObjects::readBigEndian(references + i * refSize_, refSize_);
  }

  // Where the object starts, as objectOffset checks it; 0 (inside the header) when it fails.
  std::size_t offsetOf(std::uint64_t ref) const {
    if (ref >= objectCount_) return 0;
    const std::uint64_t at =
        BinaryPropertyListObjects::readBigEndian(bytes_ + tableOffset_ + ref * offsetSize_, offsetSize_);
    return at >= Format::header.size() && at < tableOffset_ ? static_cast<std::size_t>(at) : 0;
  }

  // The references of the dictionary at ref, when it holds exactly these keys in this
  // order (the same key objects as the first of its kind); else null.
  const std::uint8_t* dictionaryAt(std::uint64_t ref, std::span<const std::string_view> names, Keys& keys) {
    const std::size_t at = offsetOf(ref);
    if (at == 0 || bytes_[at] != (Format::markerDictionary | names.size())) return nullptr;
    const std::size_t start = at + 1;
    if (2 * names.size() * refSize_ > tableOffset_ - start) return nullptr;
    const std::uint8_t* references = bytes_ + start;
    if (!keys.known && !learn(references, names, keys)) return nullptr;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (reference(references, k) != keys.references[k]) return nullptr;
    }
    charged_ += keys.cost + BinaryPropertyListObjects::valueCost +
                BinaryPropertyListObjects::referencesCost(true, names.size());
    return references;
  }
  bool learn(const std::uint8_t* references, std::span<const std::string_view> names, Keys& keys) const {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::uint64_t key = reference(references, k);
      const std::size_t at = offsetOf(key);
      // Every key is shorter than 15 bytes: its length is in its marker.
      if (at == 0 || bytes_[at] != (Format::markerAscii | names[k].size()) ||
          names[k].size() > tableOffset_ - (at + 1) ||
          std::string_view(reinterpret_cast<const char*>(bytes_ + at + 1), names[k].size()) != names[k]) {
        return false;
      }
      keys.references[k] = key;
      keys.cost += names[k].size();
    }
    keys.known = true;
    return true;
  }

  // The text at ref: ASCII viewed in place, UTF-16 converted and kept.
  bool textAt(std::uint64_t ref, std::string_view& text) {
    const std::size_t at = offsetOf(ref);
    if (at == 0) return false;
    charged_ += BinaryPropertyListObjects::valueCost;
    const std::uint8_t marker = bytes_[at];
    if ((marker & 0xF0) == Format::markerUtf16) {
      // Rare in a ledger: read, checked and charged as EntryReader reads it.
      const auto scalar = objects_.readInPlace(at);
      if (!scalar || scalar->type != Type::utf16Text) return false;
      text = texts_.emplace_back(objects_.text(*scalar));
      return true;
    }
    if ((marker & 0xF0) != Format::markerAscii) return false;
    std::size_t start = at + 1;
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
      if (start >= tableOffset_) return false;
      const std::uint8_t countMarker = bytes_[start];
      if ((countMarker & 0xF0) != Format::markerInteger || (countMarker & 0x0F) > 3) return false;
      const std::size_t size = std::size_t{1} << (countMarker & 0x0F);
      if (tableOffset_ - start - 1 < size) return false;
      count = BinaryPropertyListObjects::readBigEndian(bytes_ + start + 1, size);
      start += 1 + size;
    }
    if (start > tableOffset_ || count > tableOffset_ - start) return false;
    text = std::string_view(reinterpret_cast<const char*>(bytes_ + start), static_cast<std::size_t>(count));
    if (!Encoding::isAscii(text)) return false;
    charged_ += text.size();
    return true;
  }

  bool integerAt(std::uint64_t ref, Integer& integer) {
    const std::size_t at = offsetOf(ref);
    if (at == 0 || (bytes_[at] & 0xF0) != Format::markerInteger) return false;
    charged_ += BinaryPropertyListObjects::valueCost;
    const std::size_t info = bytes_[at] & 0x0F;
    if (info > 4) return false;
    const std::size_t size = std::size_t{1} << info;
    if (tableOffset_ - at - 1 < size) return false;
    const std::uint8_t* p = bytes_ + at + 1;
    if (size <= 8) {
      integer = Integer{BinaryPropertyListObjects::readBigEndian(p, size), false};  // 1, 2 and 4 bytes are unsigned
      return true;
    }
    const std::uint64_t high = BinaryPropertyListObjects::readBigEndian(p, 8);
    const std::uint64_t low = BinaryPropertyListObjects::readBigEndian(p + 8, 8);
    if (high == 0) {
      integer = Integer{low, (low >> 63) != 0};
      return true;
    }
    if (high == ~std::uint64_t{0} && (low >> 63) == 1) {
      integer = Integer{low, false};
      return true;
    }
    return false;
  }
  // As PropertyList's int64() and uint64() read the value.
  bool int64At(std::uint64_t ref, std::int64_t& value) {
    Integer integer;
    if (!integerAt(ref, integer) || integer.unsignedOnly) return false;
    value = static_cast<std::int64_t>(integer.bits);
    return true;
  }
  bool uint64At(std::uint64_t ref, std::uint64_t& value) {
    Integer integer;
    if (!integerAt(ref, integer) || (!integer.unsignedOnly && static_cast<std::int64_t>(integer.bits) < 0)) {
      return false;
    }
    value = integer.bits;
    return true;
  }

  bool dateAt(std::uint64_t ref, platform::PropertyListDate& date) {
    const std::size_t at = offsetOf(ref);
    if (at == 0 || bytes_[at] != Format::markerDate || tableOffset_ - at - 1 < 8) return false;
    charged_ += BinaryPropertyListObjects::valueCost;
    date =
        platform::PropertyListDate{std::bit_cast<double>(BinaryPropertyListObjects::readBigEndian(bytes_ + at + 1, 8))};
    return date.isFinite();
  }

  // Appends the entry at the reference; false when it is not one of this layout.
  bool readEntry(std::uint64_t ref, std::vector<EntryView>& entries) {
    const std::size_t at = offsetOf(ref);
    if (at == 0) return false;
    const bool hasVolume = bytes_[at] == (Format::markerDictionary | entryKeysWithVolume.size());
    const std::size_t count = hasVolume ? entryKeysWithVolume.size() : entryKeys.size();
    const std::uint8_t* element =
        hasVolume ? dictionaryAt(ref, entryKeysWithVolume, keysWithVolume_) : dictionaryAt(ref, entryKeys, keys_);
    if (element == nullptr) return false;
    const auto value = [&](std::size_t k) { return reference(element, count + k); };
    const std::uint8_t* identityKeyed = dictionaryAt(value(1), identityKeys, identityKeys_);
    if (identityKeyed == nullptr) return false;
    std::string_view path;
    ItemIdentity identity;
    std::uint64_t user = 0;
    std::string_view volume;
    platform::PropertyListDate date;
    const bool read = textAt(value(0), path) && int64At(reference(identityKeyed, 3), identity.device) &&
                      uint64At(reference(identityKeyed, 4), identity.inode) &&
                      int64At(reference(identityKeyed, 5), identity.birth) &&
                      (!hasVolume || textAt(value(2), volume)) && uint64At(value(count - 2), user) &&
                      user <= std::numeric_limits<std::uint32_t>::max() && dateAt(value(count - 1), date);
    if (!read) return false;
    // Made in place from its fields: a copy of each entry, or clearing it first, was a
    // good part of the reading.
    entries.emplace_back(path, identity, hasVolume ? std::optional(volume) : std::nullopt,
                         static_cast<std::uint32_t>(user), date);
    return true;
  }

  BinaryPropertyListObjects objects_;
  const std::uint8_t* bytes_;
  std::size_t tableOffset_;
  std::size_t offsetSize_;
  std::size_t refSize_;
  std::uint64_t objectCount_;
  std::deque<std::string>& texts_;
  Keys keys_;
  Keys keysWithVolume_;
  Keys identityKeys_;
  std::size_t charged_ = 0;
};

}  // namespace

std::optional<Contents> Contents::read(std::vector<std::uint8_t> bytes) {
  Contents contents;
  contents.bytes_ = std::move(bytes);
  if (!platform::BinaryPropertyList::hasHeader(contents.bytes_)) {
    if (!contents.readTree()) return std::nullopt;
    return std::optional<Contents>(std::move(contents));
  }
  auto objects = BinaryPropertyListObjects::open(contents.bytes_);
  if (!objects) return std::nullopt;
  if (auto own = OwnLayoutReader(*objects, contents.bytes_, contents.texts_).run()) {
    contents.entries_ = std::move(*own);
    return std::optional<Contents>(std::move(contents));
  }
  contents.texts_.clear();
  auto entries = EntryReader(std::move(*objects), contents.texts_).run();
  if (!entries) {
    if (entries.error() == Stop::notAList) return std::nullopt;
    contents.texts_.clear();
    if (!contents.readTree()) return std::nullopt;
    return std::optional<Contents>(std::move(contents));
  }
  contents.entries_ = std::move(*entries);
  return std::optional<Contents>(std::move(contents));
}

// Any property list, through the value tree; the texts of its entries are kept.
bool Contents::readTree() {
  auto value = platform::PropertyListReader::read(bytes_);
  if (!value || value->array() == nullptr) return false;
  entries_.reserve(value->array()->size());
  for (const auto& element : *value->array()) {
    auto readable = LedgerReadable::decode(element);
    if (!readable.entry) continue;
    EntryView view = EntryView::of(*readable.entry);
    view.path = texts_.emplace_back(std::move(readable.entry->path));
    if (readable.entry->volume) view.volume = texts_.emplace_back(std::move(*readable.entry->volume));
    entries_.push_back(view);
  }
  return true;
}

std::optional<std::vector<Entry>> decode(std::span<const std::uint8_t> bytes) {
  const auto contents = Contents::read(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!contents) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(contents->entries().size());
  for (const auto& view : contents->entries()) entries.push_back(view.entry());
  return entries;
}

}  // namespace vantle::LedgerFile
