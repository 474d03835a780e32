#pragma once

// The objects of a bplist00 file, found and read one at a time: the layer under the tree
// reader (BinaryPropertyList::read) and under readers of one fixed shape that build their
// own values without a tree (the helper's ledger). Untrusted bytes: every lookup is
// checked against the file's bounds and fails as a value, never reads outside the buffer.
//
// Every value read is charged to one budget of 8 MiB plus 16 times the input's size, so
// that references shared by many containers cannot make a reader build more than the
// input pays for. A reader that opens the same objects as the tree reader (every value
// through openValue, every key through readString) accepts exactly the files it accepts.
//
// Keeps a view of the bytes, which must outlive it. One reader on one thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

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

  // A value just opened: a scalar to read with readScalar (or, for a string, readString),
  // or a container whose references (a dictionary's keys, then its values) lie at refs.
  struct Value {
    std::size_t offset = 0;
    bool isContainer = false;
    bool isDictionary = false;
    bool isString = false;
    Extent refs;
  };

  // Checks the header, the trailer and the offset table's place.
  [[nodiscard]] static std::expected<BinaryPropertyListObjects, PropertyListError> open(
      std::span<const std::uint8_t> bytes);

  // The root object's reference, and how many objects the file holds.
  [[nodiscard]] std::uint64_t top() const { return top_; }
  [[nodiscard]] std::uint64_t objectCount() const { return objectCount_; }

  // Finds an object to be read as a value and charges what a tree of it costs; for a
  // container, also its references.
  [[nodiscard]] std::expected<Value, PropertyListError> openValue(std::uint64_t ref);
  // A container's i-th reference (for a dictionary: keys first, then values).
  [[nodiscard]] std::uint64_t reference(const Value& container, std::size_t i) const;

  // A string object (a dictionary key, or a value openValue found), as UTF-8; a lone
  // surrogate reads as U+FFFD. Anything else fails.
  [[nodiscard]] std::expected<std::string, PropertyListError> readString(std::size_t offset);
  [[nodiscard]] std::expected<std::string, PropertyListError> readKey(std::uint64_t ref);
  // Any object but a container.
  [[nodiscard]] std::expected<PropertyList, PropertyListError> readScalar(std::size_t offset);

 private:
  explicit BinaryPropertyListObjects(std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::expected<void, PropertyListError> charge(std::size_t cost);
  [[nodiscard]] std::expected<std::size_t, PropertyListError> objectOffset(std::uint64_t ref) const;
  [[nodiscard]] std::expected<Extent, PropertyListError> extent(std::size_t offset, std::size_t unit) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t budget_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t top_ = 0;
  std::size_t tableOffset_ = 0;
};

}  // namespace vantle::platform
