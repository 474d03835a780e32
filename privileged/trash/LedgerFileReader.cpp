#include "privileged/trash/LedgerFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/BinaryPropertyListObjects.h"
#include "platform/plist/PropertyListReader.h"

namespace vantle::LedgerFile {

using Entry = LedgerEntry;
using platform::BinaryPropertyListObjects;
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

// The entries of a file laid out as this helper's writer lays it out, read without the
// per-object calls of EntryReader, which cost a fresh process most of its first read: every
// element a dictionary of an entry's keys in the writer's order, naming the same key
// objects as the first; its identity a dictionary of the identity's three keys likewise;
// every value a scalar of the type an entry needs. It makes the checks and charges of
// EntryReader's calls, and gives nothing for any other file, or one it could not read,
// which EntryReader then reads from the start: what it gives is what EntryReader gives.
class OwnLayoutReader {
 public:
  OwnLayoutReader(BinaryPropertyListObjects objects, std::deque<std::string>& texts)
      : objects_(std::move(objects)), texts_(texts) {}

  std::optional<std::vector<EntryView>> run() {
    const auto root = objects_.openValue(objects_.top());
    if (!root || !root->isContainer || root->isDictionary) return std::nullopt;
    std::vector<EntryView> entries;
    entries.reserve(root->refs.count + root->refs.count / 64 + 16);  // as EntryReader reserves
    for (std::size_t i = 0; i < root->refs.count; ++i) {
      if (!readEntry(objects_.reference(*root, i), entries)) return std::nullopt;
    }
    // The containers' and keys' charges, in one sum: the budget is spent or not as one by one.
    if (!objects_.charge(charged_)) return std::nullopt;
    return entries;
  }

 private:
  using Value = BinaryPropertyListObjects::Value;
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
    std::size_t cost = 0;  // what reading them charges
    bool known = false;
  };

  // The dictionary of count keys with these names in this order at the reference; the
  // first of its kind finds the key objects, every later one must name the same.
  std::optional<Value> dictionaryAt(std::uint64_t ref, std::span<const std::string_view> names, Keys& keys) {
    const auto at = objects_.objectOffset(ref);
    if (!at || objects_.marker(*at) != (platform::BinaryPropertyListFormat::markerDictionary | names.size())) {
      return std::nullopt;
    }
    const auto refs = objects_.extent(*at, 2 * objects_.referenceSize());
    if (!refs) return std::nullopt;
    const Value dictionary{*at, true, true, *refs};
    if (!keys.known) {
      for (std::size_t k = 0; k < names.size(); ++k) {
        const std::uint64_t key = objects_.reference(dictionary, k);
        const auto keyAt = objects_.objectOffset(key);
        if (!keyAt || objects_.marker(*keyAt) != (platform::BinaryPropertyListFormat::markerAscii | names[k].size())) {
          return std::nullopt;
        }
        const auto text = objects_.extent(*keyAt, 1);
        if (!text || objects_.asciiText(Scalar{Type::asciiText, 0, *text}) != names[k]) return std::nullopt;
        keys.references[k] = key;
        keys.cost += names[k].size();  // as readKey charges an ASCII key
      }
      keys.known = true;
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (objects_.reference(dictionary, k) != keys.references[k]) return std::nullopt;
    }
    charged_ += keys.cost + BinaryPropertyListObjects::valueCost +
                BinaryPropertyListObjects::referencesCost(true, names.size());
    return dictionary;
  }

  // The scalar at a dictionary's value reference, as openValue and readInPlace read it.
  std::optional<Scalar> scalarAt(const Value& dictionary, std::size_t i) {
    const auto at = objects_.objectOffset(objects_.reference(dictionary, dictionary.refs.count + i));
    if (!at) return std::nullopt;
    charged_ += BinaryPropertyListObjects::valueCost;
    return objects_.readInPlace(*at);  // a container fails here, as nothing of this layout
  }

  std::optional<std::string_view> textAt(const Value& dictionary, std::size_t i) {
    const auto scalar = scalarAt(dictionary, i);
    if (!scalar) return std::nullopt;
    if (scalar->type == Type::asciiText) return objects_.asciiText(*scalar);
    if (scalar->type == Type::utf16Text) return texts_.emplace_back(objects_.text(*scalar));
    return std::nullopt;
  }
  // As PropertyList's int64() and uint64() read the value.
  std::optional<std::int64_t> int64At(const Value& dictionary, std::size_t i) {
    const auto scalar = scalarAt(dictionary, i);
    if (!scalar || scalar->type != Type::integer) return std::nullopt;
    return static_cast<std::int64_t>(scalar->bits);
  }
  std::optional<std::uint64_t> uint64At(const Value& dictionary, std::size_t i) {
    const auto scalar = scalarAt(dictionary, i);
    if (!scalar) return std::nullopt;
    if (scalar->type == Type::unsignedInteger) return scalar->bits;
    if (scalar->type == Type::integer && static_cast<std::int64_t>(scalar->bits) >= 0) return scalar->bits;
    return std::nullopt;
  }

  // Appends the entry at the reference; false when it is not one of this layout.
  bool readEntry(std::uint64_t ref, std::vector<EntryView>& entries) {
    const auto at = objects_.objectOffset(ref);
    if (!at) return false;
    const bool hasVolume =
        objects_.marker(*at) == (platform::BinaryPropertyListFormat::markerDictionary | entryKeysWithVolume.size());
    const auto element =
        hasVolume ? dictionaryAt(ref, entryKeysWithVolume, keysWithVolume_) : dictionaryAt(ref, entryKeys, keys_);
    if (!element) return false;
    const auto path = textAt(*element, 0);
    if (!path) return false;
    const auto identity =
        dictionaryAt(objects_.reference(*element, element->refs.count + 1), identityKeys, identityKeys_);
    if (!identity) return false;
    const auto device = int64At(*identity, 0);
    const auto inode = uint64At(*identity, 1);
    const auto birth = int64At(*identity, 2);
    if (!device || !inode || !birth) return false;
    std::optional<std::string_view> volume;
    if (hasVolume) {
      volume = textAt(*element, 2);
      if (!volume) return false;
    }
    const std::size_t next = hasVolume ? 3 : 2;
    const auto user = uint64At(*element, next);
    if (!user || *user > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto date = scalarAt(*element, next + 1);
    if (!date || date->type != Type::date) return false;
    // Filled in place, field by field: a copy of each entry was a good part of the reading.
    EntryView& entry = entries.emplace_back();
    entry.path = *path;
    entry.identity = ItemIdentity{*device, *inode, *birth};
    entry.volume = volume;
    entry.user = static_cast<std::uint32_t>(*user);
    entry.date = platform::PropertyListDate{std::bit_cast<double>(date->bits)};
    return true;
  }

  BinaryPropertyListObjects objects_;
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
  if (auto own = OwnLayoutReader(*objects, contents.texts_).run()) {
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
