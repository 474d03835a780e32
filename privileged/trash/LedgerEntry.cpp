/*
 * Converts ledger entries to and from property list values and decides whether two records concern
 * one item. Encoding builds a dictionary with a nested identity dictionary. Decoding looks up the
 * same keys, checks each value's type and range, and builds an entry only once all have passed.
 * Nothing is shared between calls.
 */
#include "privileged/trash/LedgerEntry.h"

#include <limits>
#include <utility>

namespace vantle {

using platform::PropertyList;

bool LedgerEntry::sameItem(const ItemIdentity& a, std::optional<std::string_view> aVolume, const ItemIdentity& b,
                           std::optional<std::string_view> bVolume) {
  if (a.inode != b.inode || a.birth != b.birth) return false;
  // With equal inode and birth, volumes "A" and "A" match even on devices 5 and 9; if either
  // volume is unknown, those devices decide and the match fails. So matching isn't transitive: a
  // record without a volume can match two whose volumes differ.
  if (aVolume && bVolume) return *aVolume == *bVolume;
  return a.device == b.device;
}

bool LedgerEntry::isAbout(const ItemIdentity& item, const std::optional<std::string>& itemVolume) const {
  return sameItem(identity, volume, item, itemVolume);
}

PropertyList LedgerEntry::encoded() const {
  PropertyList::Dictionary entry;
  entry.reserve(5);
  entry.appendUnchecked(std::string(LedgerKeys::path), path);
  PropertyList::Dictionary keyedIdentity;
  keyedIdentity.reserve(3);
  keyedIdentity.appendUnchecked(std::string(LedgerKeys::device), identity.device);
  keyedIdentity.appendUnchecked(std::string(LedgerKeys::inode), identity.inode);
  keyedIdentity.appendUnchecked(std::string(LedgerKeys::birth), identity.birth);
  entry.appendUnchecked(std::string(LedgerKeys::identity), std::move(keyedIdentity));
  // An unknown volume leaves its key out, which decode reads back as no volume.
  if (volume) entry.appendUnchecked(std::string(LedgerKeys::volume), *volume);
  entry.appendUnchecked(std::string(LedgerKeys::user), user);
  entry.appendUnchecked(std::string(LedgerKeys::date), date);
  return PropertyList(std::move(entry));
}

LedgerReadable LedgerReadable::decode(const PropertyList& element) {
  const auto* path = element.find(LedgerKeys::path);
  const auto* identity = element.find(LedgerKeys::identity);
  const auto* user = element.find(LedgerKeys::user);
  const auto* date = element.find(LedgerKeys::date);
  if (path == nullptr || path->string() == nullptr || identity == nullptr || user == nullptr || date == nullptr) {
    return {};
  }
  const auto* device = identity->find(LedgerKeys::device);
  const auto* inode = identity->find(LedgerKeys::inode);
  const auto* birth = identity->find(LedgerKeys::birth);
  if (device == nullptr || inode == nullptr || birth == nullptr) return {};
  const auto deviceValue = device->int64();
  const auto inodeValue = inode->uint64();
  const auto birthValue = birth->int64();
  const auto userValue = user->uint64();
  const auto dateValue = date->date();
  // The range test comes last because it dereferences userValue. Without it, 4294967296 would be
  // narrowed to user 0 below.
  if (!deviceValue || !inodeValue || !birthValue || !userValue || !dateValue ||
      *userValue > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  std::optional<std::string> volume;
  if (const auto* volumeValue = element.find(LedgerKeys::volume)) {
    // A missing volume is accepted, but one that isn't a string rejects the whole entry.
    if (volumeValue->string() == nullptr) return {};
    volume = *volumeValue->string();
  }
  return LedgerReadable{LedgerEntry{*path->string(), ItemIdentity{*deviceValue, *inodeValue, *birthValue}, std::move(volume),
                        static_cast<std::uint32_t>(*userValue), *dateValue}};
}

}  // namespace vantle
