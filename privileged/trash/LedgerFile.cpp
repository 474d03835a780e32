#include "privileged/trash/LedgerFile.h"

#include <limits>
#include <string>
#include <string_view>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListLayout.h"
#include "platform/plist/BinaryPropertyListObjects.h"
#include "platform/plist/PropertyListReader.h"

namespace vantle::LedgerFile {

using Entry = HelperLedger::Entry;
using platform::BinaryPropertyListLayout;
using platform::BinaryPropertyListObjects;
using platform::PropertyList;
using platform::PropertyListError;

namespace {

// ---- Writing -------------------------------------------------------------------------

// Adds the entries' objects in the order the tree writer visits Entry::encoded(): each
// dictionary, its keys, then its values, the identity's keys and values before the next.
class EntryWriter {
 public:
  std::expected<std::vector<std::uint8_t>, PropertyListError> run(std::span<const Entry> entries) {
    std::size_t text = 0;
    for (const auto& entry : entries) text += entry.path.size() + (entry.volume ? entry.volume->size() : 0);
    // At most the root, then per entry two dictionaries and seven values, and the eight keys.
    layout_.reserve(1 + 9 * entries.size() + 8, 17 * entries.size(), text + 64);
    const auto root = take(layout_.array(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) layout_.setReference(root.firstSlot + i, add(entries[i]));
    if (error_) return std::unexpected(std::move(*error_));
    return layout_.write();
  }

 private:
  using Number = BinaryPropertyListLayout::Number;
  using Container = BinaryPropertyListLayout::Container;

  // The first failure is kept and reported once every object is added.
  template <typename T>
  T take(std::expected<T, PropertyListError> result) {
    if (result) return *result;
    if (!error_) error_ = std::move(result.error());
    return T{};
  }

  Number add(const Entry& entry) {
    const std::size_t keys = entry.volume ? 5 : 4;
    const Container dictionary = take(layout_.dictionary(keys));
    std::size_t slot = dictionary.firstSlot;
    const auto set = [this, &slot](Number object) { layout_.setReference(slot++, object); };
    set(take(layout_.string("path")));
    set(take(layout_.string("identity")));
    if (entry.volume) set(take(layout_.string("volume")));
    set(take(layout_.string("user")));
    set(take(layout_.string("date")));

    set(take(layout_.string(entry.path)));
    const Container identity = take(layout_.dictionary(3));
    layout_.setReference(identity.firstSlot + 0, take(layout_.string("device")));
    layout_.setReference(identity.firstSlot + 1, take(layout_.string("inode")));
    layout_.setReference(identity.firstSlot + 2, take(layout_.string("birth")));
    layout_.setReference(identity.firstSlot + 3, take(layout_.integer(entry.identity.device)));
    layout_.setReference(identity.firstSlot + 4, take(layout_.unsignedInteger(entry.identity.inode)));
    layout_.setReference(identity.firstSlot + 5, take(layout_.integer(entry.identity.birth)));
    set(identity.number);
    if (entry.volume) set(take(layout_.string(*entry.volume)));
    set(take(layout_.unsignedInteger(entry.user)));
    set(take(layout_.date(entry.date)));
    return dictionary.number;
  }

  BinaryPropertyListLayout layout_;
  std::optional<PropertyListError> error_;
};

// ---- Reading -------------------------------------------------------------------------

// How reading the binary objects directly ended, when it gave no entries.
enum class Stop {
  notAList,     // not a property list holding an array: the tree reader says the same
  otherLayout,  // an element holds containers deeper than an entry's: left to the tree reader
};

// The fields of one element as its keys gave them, the last value of a repeated key kept,
// as the tree reader keeps it.
struct Fields {
  std::optional<PropertyList> path;
  std::optional<PropertyList> volume;
  std::optional<PropertyList> user;
  std::optional<PropertyList> date;
  // The identity: absent, a dictionary (its three fields), or any other value.
  bool hasIdentity = false;
  bool identityIsDictionary = false;
  std::optional<PropertyList> device;
  std::optional<PropertyList> inode;
  std::optional<PropertyList> birth;
};

// Readable::decode on the fields instead of a dictionary.
std::optional<Entry> entryOf(Fields& fields) {
  if (!fields.path || fields.path->string() == nullptr || !fields.hasIdentity || !fields.user || !fields.date) {
    return std::nullopt;
  }
  if (!fields.identityIsDictionary || !fields.device || !fields.inode || !fields.birth) return std::nullopt;
  const auto device = fields.device->int64();
  const auto inode = fields.inode->uint64();
  const auto birth = fields.birth->int64();
  const auto user = fields.user->uint64();
  const auto date = fields.date->date();
  if (!device || !inode || !birth || !user || !date || *user > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  std::optional<std::string> volume;
  if (fields.volume) {
    if (fields.volume->string() == nullptr) return std::nullopt;
    volume = std::move(*fields.volume->string());
  }
  return Entry{std::move(*fields.path->string()), ItemIdentity{*device, *inode, *birth}, std::move(volume),
               static_cast<std::uint32_t>(*user), *date};
}

class EntryReader {
 public:
  explicit EntryReader(BinaryPropertyListObjects objects) : objects_(std::move(objects)) {}

  std::expected<std::vector<Entry>, Stop> run() {
    const auto root = objects_.openValue(objects_.top());
    if (!root || !root->isContainer || root->isDictionary) return std::unexpected(Stop::notAList);
    std::vector<Entry> entries;
    entries.reserve(root->refs.count);
    for (std::size_t i = 0; i < root->refs.count; ++i) {
      const auto element = objects_.openValue(objects_.reference(*root, i));
      if (!element) return std::unexpected(Stop::notAList);
      if (!element->isContainer) {
        // Not an entry, but read all the same: the tree reader refuses a file it cannot read.
        if (!objects_.readScalar(element->offset)) return std::unexpected(Stop::notAList);
        continue;
      }
      if (!element->isDictionary) return std::unexpected(Stop::otherLayout);
      Fields fields;
      if (auto read = readElement(*element, fields); !read) return std::unexpected(read.error());
      if (auto entry = entryOf(fields)) entries.push_back(std::move(*entry));
    }
    return entries;
  }

 private:
  using Value = BinaryPropertyListObjects::Value;

  // A scalar value in full, as the tree reader would read it.
  std::expected<PropertyList, Stop> scalar(const Value& value) {
    if (value.isString) {
      auto text = objects_.readString(value.offset);
      if (!text) return std::unexpected(Stop::notAList);
      return PropertyList(std::move(*text));
    }
    auto read = objects_.readScalar(value.offset);
    if (!read) return std::unexpected(Stop::notAList);
    return std::move(*read);
  }

  std::expected<void, Stop> readElement(const Value& element, Fields& fields) {
    const std::size_t count = element.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(element, k));
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(element, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      if (value->isContainer) {
        if (*key != "identity" || !value->isDictionary) return std::unexpected(Stop::otherLayout);
        fields.hasIdentity = true;
        fields.identityIsDictionary = true;
        fields.device.reset();
        fields.inode.reset();
        fields.birth.reset();
        if (auto read = readIdentity(*value, fields); !read) return read;
        continue;
      }
      auto read = scalar(*value);
      if (!read) return std::unexpected(read.error());
      if (*key == "path") {
        fields.path = std::move(*read);
      } else if (*key == "identity") {
        fields.hasIdentity = true;
        fields.identityIsDictionary = false;
      } else if (*key == "volume") {
        fields.volume = std::move(*read);
      } else if (*key == "user") {
        fields.user = std::move(*read);
      } else if (*key == "date") {
        fields.date = std::move(*read);
      }
    }
    return {};
  }

  std::expected<void, Stop> readIdentity(const Value& identity, Fields& fields) {
    const std::size_t count = identity.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(identity, k));
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(identity, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      // A container here may even be an enclosing one: only the tree reader tells cycles.
      if (value->isContainer) return std::unexpected(Stop::otherLayout);
      auto read = scalar(*value);
      if (!read) return std::unexpected(read.error());
      if (*key == "device") {
        fields.device = std::move(*read);
      } else if (*key == "inode") {
        fields.inode = std::move(*read);
      } else if (*key == "birth") {
        fields.birth = std::move(*read);
      }
    }
    return {};
  }

  BinaryPropertyListObjects objects_;
};

// Any property list, through the value tree.
std::optional<std::vector<Entry>> decodeTree(std::span<const std::uint8_t> bytes) {
  auto value = platform::PropertyListReader::read(bytes);
  if (!value || value->array() == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(value->array()->size());
  for (const auto& element : *value->array()) {
    if (auto readable = HelperLedger::Readable::decode(element); readable.entry) {
      entries.push_back(std::move(*readable.entry));
    }
  }
  return entries;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, PropertyListError> encode(std::span<const Entry> entries) {
  return EntryWriter().run(entries);
}

std::optional<std::vector<Entry>> decode(std::span<const std::uint8_t> bytes) {
  if (!platform::BinaryPropertyList::hasHeader(bytes)) return decodeTree(bytes);
  auto objects = BinaryPropertyListObjects::open(bytes);
  if (!objects) return std::nullopt;
  auto entries = EntryReader(std::move(*objects)).run();
  if (entries) return std::move(*entries);
  if (entries.error() == Stop::otherLayout) return decodeTree(bytes);
  return std::nullopt;
}

}  // namespace vantle::LedgerFile
