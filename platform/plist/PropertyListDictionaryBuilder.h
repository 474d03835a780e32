#pragma once

// Builds a dictionary key by key, as both readers find the keys in their input. A key
// seen before keeps the place where it first came and takes the value it came with last;
// new keys follow in the order they come. Keys are found through an index, so a
// dictionary of n keys costs n lookups however large it grows, never n * n / 2 string
// comparisons. A plain value: one builder belongs to one reader on one thread.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace vantle::platform {

class PropertyListDictionaryBuilder {
 public:
  PropertyListDictionaryBuilder() = default;
  // Room for a number of keys, when the input tells it in advance.
  explicit PropertyListDictionaryBuilder(std::size_t expectedKeys);

  void set(std::string&& key, PropertyList&& value);

  [[nodiscard]] std::size_t size() const { return dictionary_.size(); }

  // The dictionary so far; the builder is left empty.
  [[nodiscard]] PropertyListDictionary take();

 private:
  void place(std::size_t entry);
  void rebuildIndex(std::size_t slotCount);

  PropertyListDictionary dictionary_;
  // Open addressing over the entries: entry number plus one, 0 for a free slot. Empty
  // while the dictionary is small enough that a plain search is faster than hashing.
  std::vector<std::size_t> slots_;
};

}  // namespace vantle::platform
