#pragma once

// The objects of a bplist00 file, laid out as the platform's binary encoder lays them out
// and then written: the layer under the tree writer (BinaryPropertyList::write), and a way
// to lay out files by hand. Adding the same values in the same order gives the same bytes;
// single objects are written as BinaryPropertyListEncoding writes them.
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
#include <utility>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::platform {

class BinaryPropertyListLayout {
  enum class Kind : std::uint8_t { string, data, integer, bigInteger, real, date, boolean, array, dictionary };

 public:
  using Number = std::uint32_t;

  // A container just added: its number, and the first of the reference slots it owns
  // (an array's items; a dictionary's keys, then as many values).
  struct Container {
    Number number = 0;
    std::size_t firstSlot = 0;
  };

  // A scalar to add, its hash worked out once.
  class Scalar {
   public:
    [[nodiscard]] static Scalar string(std::string_view utf8);
    [[nodiscard]] static Scalar integer(std::int64_t value);
    // Above the signed range, the 16-byte form; otherwise as integer.
    [[nodiscard]] static Scalar unsignedInteger(std::uint64_t value);
    [[nodiscard]] static Scalar real(double value);
    [[nodiscard]] static Scalar date(PropertyListDate value);
    [[nodiscard]] static Scalar boolean(bool value);
    [[nodiscard]] static Scalar data(std::span<const std::uint8_t> bytes);

   private:
    friend class BinaryPropertyListLayout;
    Scalar(Kind kind, std::string_view bytes, std::uint64_t number);

    Kind kind_;
    std::string_view bytes_;
    std::uint64_t number_;
    std::uint64_t hash_;
  };

  BinaryPropertyListLayout();

  // Room for at least this many objects and references, so that a large list is never
  // copied as it grows.
  void reserve(std::size_t objects, std::size_t references);

  // Gives the scalar's number, adding it unless an equal one was added before. Fails only
  // when a file would hold too many objects to number, for a string that is not valid
  // UTF-8, or for a date that is not finite (a reader refuses it, so the file could never
  // be read back).
  [[nodiscard]] std::expected<Number, PropertyListError> add(const Scalar& scalar);

  [[nodiscard]] std::expected<Number, PropertyListError> string(std::string_view utf8) {
    return add(Scalar::string(utf8));
  }
  [[nodiscard]] std::expected<Number, PropertyListError> integer(std::int64_t value) {
    return add(Scalar::integer(value));
  }
  [[nodiscard]] std::expected<Number, PropertyListError> unsignedInteger(std::uint64_t value) {
    return add(Scalar::unsignedInteger(value));
  }
  [[nodiscard]] std::expected<Number, PropertyListError> real(double value) { return add(Scalar::real(value)); }
  [[nodiscard]] std::expected<Number, PropertyListError> date(PropertyListDate value) {
    return add(Scalar::date(value));
  }
  [[nodiscard]] std::expected<Number, PropertyListError> boolean(bool value) { return add(Scalar::boolean(value)); }
  [[nodiscard]] std::expected<Number, PropertyListError> data(std::span<const std::uint8_t> bytes) {
    return add(Scalar::data(bytes));
  }
  // Containers are never shared: each call adds one.
  [[nodiscard]] std::expected<Container, PropertyListError> array(std::size_t count);
  [[nodiscard]] std::expected<Container, PropertyListError> dictionary(std::size_t count);

  // What a container's reference slot names; every slot must be set before write.
  void setReference(std::size_t slot, Number object) { references_[slot] = object; }

  // The file, the first object as its root.
  [[nodiscard]] std::vector<std::uint8_t> write();

 private:
  // One object of the file. A string or data keeps a view of its bytes (and a string its
  // UTF-16 length when it is not ASCII), a number its bits, a container its first
  // reference slot and its child count.
  struct Object {
    const char* data = nullptr;
    std::uint64_t number = 0;  // a number's bits; a string's UTF-16 units; a container's first slot
    std::uint32_t size = 0;    // bytes of text or data; a container's child count
    Kind kind = Kind::array;
    bool ascii = false;

    [[nodiscard]] std::string_view bytes() const { return {data, size}; }
  };

  // A slot of the table of scalars: the object's number plus one (0: free), and some bits
  // of its hash, so that a probe rarely has to look at the object itself.
  struct Slot {
    Number plusOne = 0;
    std::uint32_t check = 0;
  };

  [[nodiscard]] std::expected<void, PropertyListError> room() const;
  [[nodiscard]] std::expected<Container, PropertyListError> container(Kind kind, std::size_t count,
                                                                      std::size_t slots);
  void rebuildTable(std::size_t slotCount);
  [[nodiscard]] std::size_t encodedSize(const Object& object) const;
  std::uint8_t* writeObject(const Object& object, std::uint8_t* out) const;
  // Where the offset table starts, and how wide its offsets are, once every object is in.
  [[nodiscard]] std::pair<std::size_t, std::size_t> tablePlace();

  std::vector<Object> objects_;
  std::vector<Number> references_;
  std::vector<Slot> slots_;
  std::size_t scalarCount_ = 0;
  std::size_t referenceSize_ = 1;
};

}  // namespace vantle::platform
