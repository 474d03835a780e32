#pragma once

// One moved item as the ledger records it, and its place in the ledger file: the keys of
// an entry's dictionary and of its identity's, in the one place both the ledger and the
// file's reader and writer take them from. A value type; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.h"
#include "privileged/files/ItemIdentity.h"

namespace vantle {

// The keys of the file, as the file spells them.
namespace LedgerKeys {
inline constexpr std::string_view path = "path";
inline constexpr std::string_view identity = "identity";  // a dictionary of the three below
inline constexpr std::string_view volume = "volume";      // left out when not known
inline constexpr std::string_view user = "user";
inline constexpr std::string_view date = "date";
inline constexpr std::string_view device = "device";
inline constexpr std::string_view inode = "inode";
inline constexpr std::string_view birth = "birth";
}  // namespace LedgerKeys

struct LedgerEntry {
  std::string path;                   // where the item was
  ItemIdentity identity;              // what it was
  std::optional<std::string> volume;  // the UUID of its volume, when known
  std::uint32_t user = 0;             // who moved it
  platform::PropertyListDate date;    // when it was recorded

  // Whether two records are about the same item: inode and creation time equal, and the
  // volumes equal when both are known, else the devices.
  [[nodiscard]] static bool sameItem(const ItemIdentity& a, std::optional<std::string_view> aVolume,
                                     const ItemIdentity& b, std::optional<std::string_view> bVolume);
  // Whether this entry is about the item with that identity and volume.
  [[nodiscard]] bool isAbout(const ItemIdentity& item, const std::optional<std::string>& itemVolume) const;

  // The entry as the file's element: a dictionary of the keys above.
  [[nodiscard]] platform::PropertyList encoded() const;
  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// One element of the file: an element that is not an entry reads as an empty
// LedgerReadable rather than failing the whole file.
struct LedgerReadable {
  std::optional<LedgerEntry> entry;
  [[nodiscard]] static LedgerReadable decode(const platform::PropertyList& element);
};

}  // namespace vantle
