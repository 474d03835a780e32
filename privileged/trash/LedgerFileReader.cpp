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
  struct Fields {
    std::optional<Scalar> path;
    std::optional<Scalar> volume;
    std::optional<Scalar> user;
    std::optional<Scalar> date;
    // The identity: absent, a dictionary (its three fields), or any other value.
    bool hasIdentity = false;
    bool identityIsDictionary = false;
    std::optional<Scalar> device;
    std::optional<Scalar> inode;
    std::optional<Scalar> birth;

    void clear() {
      path.reset();
      volume.reset();
      user.reset();
      date.reset();
      hasIdentity = false;
      identityIsDictionary = false;
      device.reset();
      inode.reset();
      birth.reset();
    }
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
    if (!fields.path || !isText(*fields.path) || !fields.hasIdentity || !fields.user || !fields.date) {
      return std::nullopt;
    }
    if (!fields.identityIsDictionary || !fields.device || !fields.inode || !fields.birth) return std::nullopt;
    const auto device = int64(*fields.device);
    const auto inode = uint64(*fields.inode);
    const auto birth = int64(*fields.birth);
    const auto user = uint64(*fields.user);
    if (!device || !inode || !birth || !user || fields.date->type != Type::date ||
        *user > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    if (fields.volume && !isText(*fields.volume)) return std::nullopt;
    EntryView entry{textOf(*fields.path), ItemIdentity{*device, *inode, *birth}, std::nullopt,
                    static_cast<std::uint32_t>(*user), {std::bit_cast<double>(fields.date->bits)}};
    if (fields.volume) entry.volume = textOf(*fields.volume);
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
        fields.device.reset();
        fields.inode.reset();
        fields.birth.reset();
        if (auto read = readIdentity(*value, fields); !read) return read;
        continue;
      }
      const auto read = objects_.readInPlace(value->offset);
      if (!read) return std::unexpected(Stop::notAList);
      if (*key == LedgerKeys::path) {
        fields.path = *read;
      } else if (*key == LedgerKeys::identity) {
        fields.hasIdentity = true;
        fields.identityIsDictionary = false;
      } else if (*key == LedgerKeys::volume) {
        fields.volume = *read;
      } else if (*key == LedgerKeys::user) {
        fields.user = *read;
      } else if (*key == LedgerKeys::date) {
        fields.date = *read;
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
        fields.device = *read;
      } else if (*key == LedgerKeys::inode) {
        fields.inode = *read;
      } else if (*key == LedgerKeys::birth) {
        fields.birth = *read;
      }
    }
    return {};
  }

  BinaryPropertyListObjects objects_;
  std::deque<std::string>& texts_;
  std::string scratch_;  // a key that is not ASCII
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
