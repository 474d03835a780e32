#pragma once

// The objects of a bplist00 file, laid out as the platform's binary encoder lays them out
// and then written: the layer under the tree writer (BinaryPropertyList::write) and under
// writers of one fixed shape that add their values without building a tree (the helper's
// ledger). Adding the same values in the same order gives the same bytes.
//
// Objects are numbered in the order they are added. The platform's order is depth first:
// a container, then at once a dictionary's keys, then its children in order (each
// container child with its own keys and children before the next child). Equal strings,
// numbers, dates and data are one object: adding one again gives the number it has.
// Integers are written in 1, 2, 4 or 8 bytes as their size needs (negative values in 8,
// unsigned values above the signed range in 16), strings as ASCII or else UTF-16, dates
// as seconds since 2001-01-01 in a double.
//
// Keeps views of the texts and data added, which must outlive it. One writer, one thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::platform {

class BinaryPropertyListLayout {
 public:
  using Number = std::uint32_t;

  // A container just added: its number, and the first of the reference slots it owns
  // (an array's items; a dictionary's keys, then as many values).
  struct Container {
    Number number = 0;
    std::size_t firstSlot = 0;
  };

  BinaryPropertyListLayout();

  // Room for at least this many objects, references and bytes of text and data, so that
  // a large list is never copied as it grows.
  void reserve(std::size_t objects, std::size_t references, std::size_t bytes);

  // Fail only when a file would hold too many objects to number, or for a date that is
  // not finite (a reader refuses it, so the file could never be read back).
  [[nodiscard]] std::expected<Number, PropertyListError> string(std::string_view utf8);
  [[nodiscard]] std::expected<Number, PropertyListError> integer(std::int64_t value);
  // Above the signed range, the 16-byte form; otherwise as integer.
  [[nodiscard]] std::expected<Number, PropertyListError> unsignedInteger(std::uint64_t value);
  [[nodiscard]] std::expected<Number, PropertyListError> real(double value);
  [[nodiscard]] std::expected<Number, PropertyListError> date(PropertyListDate value);
  [[nodiscard]] std::expected<Number, PropertyListError> boolean(bool value);
  [[nodiscard]] std::expected<Number, PropertyListError> data(std::span<const std::uint8_t> bytes);
  // Containers are never shared: each call adds one.
  [[nodiscard]] std::expected<Container, PropertyListError> array(std::size_t count);
  [[nodiscard]] std::expected<Container, PropertyListError> dictionary(std::size_t count);

  // What a container's reference slot names; every slot must be set before write.
  void setReference(std::size_t slot, Number object) { references_[slot] = object; }

  // The file, the first object as its root. Fails for a string that is not valid UTF-8.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PropertyListError> write();

 private:
  enum class Kind : std::uint8_t { string, data, integer, bigInteger, real, date, boolean, array, dictionary };

  // One object of the file. Scalars carry their value (text or data as a view, numbers as
  // their bits); containers the span of their references.
  struct Object {
    Kind kind = Kind::array;
    std::string_view bytes;
    std::uint64_t number = 0;
    std::uint32_t firstSlot = 0;  // references are counted below 2^32 (see room)
    std::uint32_t count = 0;
  };

  [[nodiscard]] std::expected<void, PropertyListError> room() const;
  [[nodiscard]] std::expected<Number, PropertyListError> unique(Kind kind, std::string_view bytes,
                                                                std::uint64_t number = 0);
  [[nodiscard]] std::expected<Container, PropertyListError> container(Kind kind, std::size_t count,
                                                                      std::size_t slots);
  void place(Number object);

  void appendBigEndian(std::uint64_t value, std::size_t size);
  void appendMarker(std::uint8_t type, std::uint64_t count);
  void appendUnsigned(std::uint64_t value);
  [[nodiscard]] std::expected<void, PropertyListError> appendString(std::string_view text);
  void appendReferences(std::size_t first, std::size_t count);
  [[nodiscard]] std::expected<void, PropertyListError> writeObject(const Object& object);

  std::vector<Object> objects_;
  std::vector<Number> references_;
  // Equal scalars are found through an open-addressing table of object numbers plus one
  // (0: empty), compared by value.
  std::vector<Number> slots_;
  std::size_t scalarCount_ = 0;
  std::size_t bytes_ = 0;  // text and data added, for sizing the output
  std::size_t referenceSize_ = 1;
  std::vector<std::uint8_t> out_;
};

}  // namespace vantle::platform
