#pragma once

// A property-list value: dictionary (string keys, kept in insertion order), array,
// string (UTF-8), data, integer (signed 64-bit, or unsigned 64-bit above the signed
// range), real, boolean and date. A plain value type: copies are deep and independent;
// nothing here is shared between threads.
//
// Destroying a value takes the same small stack however deeply its containers nest, so
// a value read from untrusted bytes can be dropped on any thread. Copies, comparisons and
// describe() go down one stack frame per level of nesting.

#include <chrono>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantle::platform {

class PropertyList;

// Why a property list could not be read or written. The message is for logs and tests.
struct PropertyListError {
  std::string message;
  friend bool operator==(const PropertyListError&, const PropertyListError&) = default;
};

// A point in time as property lists keep it: seconds since 2001-01-01 00:00:00 UTC.
// The readers never give, and the binary writer refuses, a date that is not finite.
struct PropertyListDate {
  double secondsSinceReferenceDate = 0;

  // 2001-01-01 00:00:00 UTC in seconds since 1970.
  static constexpr double referenceDateSince1970 = 978307200.0;

  [[nodiscard]] static PropertyListDate fromSystemTime(std::chrono::system_clock::time_point time);
  // Dates beyond the clock's range (about 1677 to 2262) give its nearest end, as does an
  // infinite one; NaN gives its earliest time. Defined for every value.
  [[nodiscard]] std::chrono::system_clock::time_point systemTime() const;
  [[nodiscard]] bool isFinite() const;

  friend auto operator<=>(const PropertyListDate&, const PropertyListDate&) = default;
};

// Keys in the order they were first inserted; setting an existing key replaces its value
// in place. Lookups are linear: the dictionaries programs build and look into are small.
// The readers build theirs through PropertyListDictionaryBuilder, which indexes the keys.
class PropertyListDictionary {
 public:
  using Entry = std::pair<std::string, PropertyList>;

  PropertyListDictionary() = default;
  PropertyListDictionary(std::initializer_list<Entry> entries);

  [[nodiscard]] const PropertyList* find(std::string_view key) const;
  [[nodiscard]] PropertyList* find(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, PropertyList value);
  bool erase(std::string_view key);
  // Appends without looking for the key: only for callers that have made sure it is not
  // there yet (PropertyListDictionaryBuilder, which finds repeated keys through an index).
  void appendUnchecked(std::string key, PropertyList value);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  void clear() { entries_.clear(); }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  [[nodiscard]] auto begin() { return entries_.begin(); }
  [[nodiscard]] auto end() { return entries_.end(); }

  // Same keys with equal values, in any order.
  friend bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b);

 private:
  std::vector<Entry> entries_;
};

class PropertyList {
 public:
  using Dictionary = PropertyListDictionary;
  using Array = std::vector<PropertyList>;
  using Data = std::vector<std::uint8_t>;
  using Date = PropertyListDate;

  enum class Type { dictionary, array, string, data, integer, real, boolean, date };

  // An empty dictionary.
  PropertyList() = default;
  PropertyList(const PropertyList&) = default;
  PropertyList(PropertyList&&) noexcept = default;
  PropertyList& operator=(const PropertyList&) = default;
  PropertyList& operator=(PropertyList&&) noexcept = default;
  ~PropertyList() {
    if (holdsValues()) destroyValues();
  }

  PropertyList(Dictionary value) : value_(std::move(value)) {}
  PropertyList(Array value) : value_(std::move(value)) {}
  PropertyList(std::string value) : value_(std::move(value)) {}
  PropertyList(const char* value) : value_(std::string(value)) {}
  PropertyList(Data value) : value_(std::move(value)) {}
  PropertyList(Date value) : value_(value) {}
  // Integers of every width; unsigned values above the signed 64-bit range stay unsigned.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  PropertyList(T value) : value_(integerStorage(value)) {}
  PropertyList(double value) : value_(value) {}
  PropertyList(bool value) : value_(value) {}

  [[nodiscard]] Type type() const;

  // Each accessor gives the value when it is of that type, else null or absent.
  [[nodiscard]] const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value_); }
  [[nodiscard]] Dictionary* dictionary() { return std::get_if<Dictionary>(&value_); }
  [[nodiscard]] const Array* array() const { return std::get_if<Array>(&value_); }
  [[nodiscard]] Array* array() { return std::get_if<Array>(&value_); }
  [[nodiscard]] const std::string* string() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] std::string* string() { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const Data* data() const { return std::get_if<Data>(&value_); }
  // The integer when it fits a signed 64-bit value.
  [[nodiscard]] std::optional<std::int64_t> int64() const;
  // The integer when it is at least 0.
  [[nodiscard]] std::optional<std::uint64_t> uint64() const;
  [[nodiscard]] bool isInteger() const { return type() == Type::integer; }
  [[nodiscard]] std::optional<double> real() const;
  [[nodiscard]] std::optional<bool> boolean() const;
  [[nodiscard]] std::optional<Date> date() const;

  // Dictionary lookup: null when this is not a dictionary or has no such key.
  [[nodiscard]] const PropertyList* find(std::string_view key) const;

  // Integers compare by value whatever their width; reals as doubles (NaN is unequal).
  friend bool operator==(const PropertyList& a, const PropertyList& b);

  // Internal storage; the unsigned alternative only ever holds values above INT64_MAX.
  using Storage = std::variant<Dictionary, Array, std::string, Data, std::int64_t, std::uint64_t, double, bool, Date>;
  [[nodiscard]] const Storage& storage() const { return value_; }

 private:
  template <typename T>
  static Storage integerStorage(T value) {
    if constexpr (std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(INT64_MAX)) {
        return Storage(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(value));
      }
    }
    return Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value));
  }

  // Whether this is a container with something in it.
  [[nodiscard]] bool holdsValues() const {
    const auto* items = array();
    const auto* entries = dictionary();
    return (items != nullptr && !items->empty()) || (entries != nullptr && !entries->empty());
  }
  void destroyValues();

  Storage value_;
};

// A short readable form of a value, for test failure messages.
[[nodiscard]] std::string describe(const PropertyList& value);

}  // namespace vantle::platform
