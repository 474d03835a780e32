/*
 * Gathers key-value pairs into a dictionary, giving a repeated key its latest value. Up to 16
 * entries are found by linear search; the seventeenth builds a hash index, which later calls to
 * set probe instead. The index refers to entries by position, so it holds only while entries are
 * appended and none is removed or moved.
 */
#include "platform/plist/PropertyListDictionaryBuilder.h"

#include <bit>
#include <functional>
#include <string_view>
#include <utility>

namespace vantle::platform {

namespace {

// Up to this many keys a search through them costs less than hashing the new one.
constexpr std::size_t plainSearchLimit = 16;

std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

PropertyListDictionaryBuilder::PropertyListDictionaryBuilder(std::size_t expectedKeys) {
  dictionary_.reserve(expectedKeys);
}

void PropertyListDictionaryBuilder::set(std::string&& key, PropertyList&& value) {
  if (slots_.empty()) {
    if (auto* existing = dictionary_.find(key)) {
      *existing = std::move(value);
      return;
    }
    dictionary_.appendUnchecked(std::move(key), std::move(value));
    // 17 keys round up to 32 and give 128 slots. The slot count must stay a power of two, since
    // the mask below is the count minus one.
    if (dictionary_.size() > plainSearchLimit) rebuildIndex(4 * std::bit_ceil(dictionary_.size()));
    return;
  }
  // At most half the slots in use keeps every probe short.
  if (2 * (dictionary_.size() + 1) > slots_.size()) rebuildIndex(2 * slots_.size());
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashOf(key) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    auto& entry = *(dictionary_.begin() + static_cast<std::ptrdiff_t>(slots_[at] - 1));
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  // Taken before the append, when the size is still the new entry's position.
  slots_[at] = dictionary_.size() + 1;
  dictionary_.appendUnchecked(std::move(key), std::move(value));
}

PropertyListDictionary PropertyListDictionaryBuilder::take() {
  // Slots left behind would point at entries that have gone.
  slots_.clear();
  return std::exchange(dictionary_, PropertyListDictionary{});
}

// Compares no keys: the entries are already distinct, so the first free slot will do.
void PropertyListDictionaryBuilder::place(std::size_t entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashOf((dictionary_.begin() + static_cast<std::ptrdiff_t>(entry))->first) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = entry + 1;
}

void PropertyListDictionaryBuilder::rebuildIndex(std::size_t slotCount) {
  slots_.assign(slotCount, 0);
  for (std::size_t entry = 0; entry < dictionary_.size(); ++entry) place(entry);
}

}  // namespace vantle::platform
