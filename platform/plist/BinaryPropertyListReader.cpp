#include "platform/plist/BinaryPropertyList.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/BinaryPropertyListObjects.h"
#include "platform/plist/PropertyListDictionaryBuilder.h"

namespace vantle::platform::BinaryPropertyList {

namespace {

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

class Reader {
 public:
  explicit Reader(BinaryPropertyListObjects objects, std::size_t objectCount)
      : objects_(std::move(objects)), onPath_(objectCount, false) {}

  // Containers are read with a stack of levels on the heap, never by recursion: a list
  // nested maximumDepth deep read by recursion took more than 256 KiB of stack, which is
  // all some of the project's threads have.
  std::expected<PropertyList, PropertyListError> readTree() {
    if (auto opened = open(objects_.top()); !opened) return std::unexpected(std::move(opened.error()));
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.value.refs.count) {
        onPath_[level.ref] = false;
        PropertyList done =
            level.value.isDictionary ? PropertyList(level.dictionary.take()) : PropertyList(std::move(level.items));
        levels_.pop_back();
        place(std::move(done));
        continue;
      }
      const std::size_t i = level.next++;
      std::uint64_t child = objects_.reference(level.value, i);
      if (level.value.isDictionary) {
        const auto key = objects_.readKey(child, level.key);
        if (!key) return std::unexpected(objects_.failure());
        if (key->data() != level.key.data()) level.key.assign(*key);
        child = objects_.reference(level.value, level.value.refs.count + i);
      }
      // Opening a container adds a level, which may move the levels: `level` is stale now.
      if (auto opened = open(child); !opened) return std::unexpected(std::move(opened.error()));
    }
    return std::move(root_);
  }

 private:
  // A container being read: what it is, how many of its references are read, what they gave.
  struct Level {
    std::uint64_t ref = 0;
    BinaryPropertyListObjects::Value value;
    std::size_t next = 0;
    PropertyList::Array items;
    PropertyListDictionaryBuilder dictionary;
    std::string key;  // the key whose value is being read

    void add(PropertyList&& item) {
      if (value.isDictionary) {
        dictionary.set(std::move(key), std::move(item));
      } else {
        items.push_back(std::move(item));
      }
    }
  };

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
    const auto value = objects_.openValue(ref);
    if (!value) return std::unexpected(objects_.failure());
    if (value->isContainer) {
      // A reference back to a container still being read is a cycle.
      if (onPath_[ref]) return failure("reference cycle");
      Level& level = levels_.emplace_back();
      level.ref = ref;
      level.value = *value;
      if (value->isDictionary) {
        level.dictionary = PropertyListDictionaryBuilder(value->refs.count);
      } else {
        level.items.reserve(value->refs.count);
      }
      onPath_[ref] = true;
      return {};
    }
    const auto scalar = objects_.readInPlace(value->offset);
    if (!scalar) return std::unexpected(objects_.failure());
    place(objects_.valueOf(*scalar));
    return {};
  }

  BinaryPropertyListObjects objects_;
  std::vector<bool> onPath_;
  std::vector<Level> levels_;  // the containers being read, outermost first
  PropertyList root_;
};

}  // namespace

bool hasHeader(std::span<const std::uint8_t> bytes) {
  const auto header = BinaryPropertyListFormat::header;
  return bytes.size() >= header.size() && std::memcmp(bytes.data(), header.data(), header.size()) == 0;
}

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  auto objects = BinaryPropertyListObjects::open(bytes);
  if (!objects) return std::unexpected(std::move(objects.error()));
  const std::uint64_t count = objects->objectCount();
  return Reader(std::move(*objects), count).readTree();
}

}  // namespace vantle::platform::BinaryPropertyList
