#pragma once

// What an exported object accepts: for each selector, the kinds of its arguments and of
// its reply's values. The connection layer refuses a request whose selector is not here
// or whose arguments are of other kinds, before any code of the object runs; the client
// checks replies against the same description. A plain value, read-only once built, so
// one interface may be shared by every connection.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::platform::ipc {

enum class ValueKind {
  integer,           // a signed 64-bit integer
  data,              // a byte buffer
  string,            // UTF-8 text
  stringArray,       // an array holding strings only
  stringDictionary,  // a dictionary from strings to strings
  optionalString,    // a string or nothing: present as one value or absent; only last in a list
};

struct MethodSignature {
  std::string selector;
  std::vector<ValueKind> arguments;
  std::vector<ValueKind> reply;
};

class Interface {
 public:
  Interface() = default;
  explicit Interface(std::vector<MethodSignature> methods);

  [[nodiscard]] const MethodSignature* find(std::string_view selector) const;

  // Whether the values are exactly of the kinds listed, in order; an optionalString last
  // may be left out. Never recurses: a value nested deeper than the kinds allow is refused
  // at its first level.
  [[nodiscard]] static bool matches(const std::vector<ValueKind>& kinds, const PropertyList::Array& values);

 private:
  std::map<std::string, MethodSignature, std::less<>> methods_;
};

}  // namespace vantle::platform::ipc
