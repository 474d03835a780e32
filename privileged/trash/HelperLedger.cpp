#include "privileged/trash/HelperLedger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/PropertyListReader.h"
#include "platform/posix/Posix.h"
#include "platform/text/PathText.h"

namespace vantle {

namespace Posix = platform::Posix;
namespace PathText = platform::PathText;
using platform::PropertyList;

namespace {

// An item's identity and volume, as the same-item rule compares them.
struct ItemKey {
  ItemIdentity identity;
  std::optional<std::string> volume;
};

bool acceptableDataFolder(const Posix::Status& status) {
  return (status.mode & S_IFMT) == S_IFDIR && status.owner == Posix::effectiveUser() && (status.mode & 077) == 0;
}

}  // namespace

// ---- Entries -----------------------------------------------------------------------

bool HelperLedger::Entry::isAbout(const ItemIdentity& item, const std::optional<std::string>& itemVolume) const {
  if (identity.inode != item.inode || identity.birth != item.birth) return false;
  if (volume && itemVolume) return *volume == *itemVolume;
  return identity.device == item.device;
}

PropertyList HelperLedger::Entry::encoded() const {
  PropertyList::Dictionary entry;
  entry.reserve(5);
  entry.appendUnchecked("path", path);
  PropertyList::Dictionary keyedIdentity;
  keyedIdentity.reserve(3);
  keyedIdentity.appendUnchecked("device", identity.device);
  keyedIdentity.appendUnchecked("inode", identity.inode);
  keyedIdentity.appendUnchecked("birth", identity.birth);
  entry.appendUnchecked("identity", std::move(keyedIdentity));
  if (volume) entry.appendUnchecked("volume", *volume);
  entry.appendUnchecked("user", user);
  entry.appendUnchecked("date", date);
  return PropertyList(std::move(entry));
}

HelperLedger::Readable HelperLedger::Readable::decode(const PropertyList& element) {
  const auto* path = element.find("path");
  const auto* identity = element.find("identity");
  const auto* user = element.find("user");
  const auto* date = element.find("date");
  if (path == nullptr || path->string() == nullptr || identity == nullptr || user == nullptr || date == nullptr) {
    return {};
  }
  const auto* device = identity->find("device");
  const auto* inode = identity->find("inode");
  const auto* birth = identity->find("birth");
  if (device == nullptr || inode == nullptr || birth == nullptr) return {};
  const auto deviceValue = device->int64();
  const auto inodeValue = inode->uint64();
  const auto birthValue = birth->int64();
  const auto userValue = user->uint64();
  const auto dateValue = date->date();
  if (!deviceValue || !inodeValue || !birthValue || !userValue || !dateValue ||
      *userValue > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  std::optional<std::string> volume;
  if (const auto* volumeValue = element.find("volume")) {
    if (volumeValue->string() == nullptr) return {};
    volume = *volumeValue->string();
  }
  return Readable{Entry{*path->string(), ItemIdentity{*deviceValue, *inodeValue, *birthValue}, std::move(volume),
                        static_cast<std::uint32_t>(*userValue), *dateValue}};
}

std::expected<std::vector<std::uint8_t>, platform::PropertyListError> HelperLedger::encode(
    const std::vector<Entry>& entries) {
  PropertyList::Array array;
  array.reserve(entries.size());
  for (const auto& entry : entries) array.push_back(entry.encoded());
  return platform::BinaryPropertyList::write(PropertyList(std::move(array)));
}

std::optional<std::vector<HelperLedger::Entry>> HelperLedger::decode(std::span<const std::uint8_t> bytes) {
  auto value = platform::PropertyListReader::read(bytes);
  if (!value || value->array() == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(value->array()->size());
  for (const auto& element : *value->array()) {
    if (auto readable = Readable::decode(element); readable.entry) entries.push_back(std::move(*readable.entry));
  }
  return entries;
}

// ---- The ledger --------------------------------------------------------------------

HelperLedger::HelperLedger(std::string url, std::int64_t maximumEntries, Flush flush, Ahead ahead,
                           std::shared_ptr<LedgerFiles> files)
    : url_(std::move(url)),
      folder_(PathText::deletingLastPathComponent(url_)),
      name_(PathText::lastPathComponent(url_)),
      maximumEntries_(std::max<std::int64_t>(maximumEntries, 0)),
      flush_(std::move(flush)),
      ahead_(std::move(ahead)),
      files_(std::move(files)) {}

HelperLedger::Pointer HelperLedger::make(std::string url, std::int64_t maximumEntries, Flush flush, Ahead ahead,
                                         std::shared_ptr<LedgerFiles> files) {
  const std::string folder = PathText::deletingLastPathComponent(url);
  const std::string parent = PathText::deletingLastPathComponent(folder);
  const std::string name = PathText::lastPathComponent(folder);
  if (folder.empty() || name.empty() || name == "/" || !files) return nullptr;
  // One descriptor for both calls, so that the folder made is the folder checked.
  const auto parentFd = Posix::openSearchOnly(parent.empty() ? std::string("/") : parent);
  if (!parentFd) return nullptr;
  (void)Posix::makeFolderAt(parentFd->borrow(), name, 0700);  // an existing folder is checked below
  const auto status = Posix::statAt(parentFd->borrow(), name, Posix::Follow::no);
  if (!status || !acceptableDataFolder(*status)) return nullptr;
  return std::make_shared<HelperLedger>(std::move(url), maximumEntries, std::move(flush), std::move(ahead),
                                        std::move(files));
}

std::mutex& HelperLedger::lock() {
  static std::mutex ledgerLock;
  return ledgerLock;
}

std::optional<std::vector<HelperLedger::Entry>> HelperLedger::readEntries() {
  // A missing data folder holds no ledger yet, as a missing file does.
  const auto folder = files_->openFolder(folder_);
  if (!folder) {
    if (folder.error().code() == ENOENT) return std::vector<Entry>{};
    return std::nullopt;
  }
  const auto file = OpenItem::inFolder(*folder, name_);
  if (!file) {
    if (file.error().code() == ENOENT) return std::vector<Entry>{};
    return std::nullopt;
  }
  const auto size = (*file)->size().value_or(0);
  if (size > maximumFileSize) return std::nullopt;
  // The limit is the size just read: the file is replaced only by rename, and a
  // replacement fails the identity check of the read.
  const auto whole = (*file)->readWhole(size);
  if (!whole) return std::nullopt;
  if (auto entries = decode(whole->bytes)) return entries;
  // Nothing is ever written over a file that could not be understood and kept aside.
  if (!files_->setAside(url_)) return std::nullopt;
  return std::vector<Entry>{};
}

bool HelperLedger::writeEntries(const std::vector<Entry>& entries, bool flush) {
  const auto bytes = encode(entries);
  if (!bytes) return false;
  const auto folder = files_->openFolder(folder_);
  if (!folder) return false;
  const std::string temporary = name_ + ".new";
  const auto fd = files_->openForWriting(**folder, temporary);
  if (!fd) return false;
  const auto abandon = [&] {
    // Leave at most an empty temporary file; the ledger itself is untouched.
    (void)files_->truncate(fd->borrow());
    return false;
  };
  if (!files_->write(fd->borrow(), std::as_bytes(std::span(*bytes))) || !files_->changeMode(fd->borrow(), 0600) ||
      !ahead_(fd->borrow())) {
    return abandon();
  }
  if (!files_->replace(**folder, temporary, name_)) return abandon();
  if (!flush) return true;
  // On Linux a rename is durable only once the folder holding it is flushed too.
  return flush_(url_) && files_->flushFolder(**folder);
}

std::optional<std::string> HelperLedger::volumeIdentifier(const OpenItem& item) {
  if (!item.parent()) return std::nullopt;
  return files_->volumeOf(*item.parent());
}

bool HelperLedger::isOnLedgerVolume(platform::BorrowedFd fd) const {
  const auto folder = Posix::statPath(folder_, Posix::Follow::no);
  const auto other = Posix::statFd(fd);
  return folder && other && folder->device == other->device;
}

bool HelperLedger::record(std::span<const OpenItem::Pointer> items, std::uint32_t user) {
  std::vector<Entry> added;
  for (const auto& item : items) {
    const auto identity = item ? item->identity() : std::nullopt;
    if (!identity) continue;
    added.push_back(Entry{item->path(), *identity, volumeIdentifier(*item), user,
                          platform::PropertyListDate::fromSystemTime(std::chrono::system_clock::now())});
  }
  std::scoped_lock held(lock());
  auto old = readEntries();
  if (!old) return false;
  std::vector<Entry> entries;
  entries.reserve(old->size() + added.size());
  for (auto& entry : *old) {
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&entry](const Entry& fresh) { return entry.isAbout(fresh.identity, fresh.volume); });
    if (!replaced) entries.push_back(std::move(entry));
  }
  entries.insert(entries.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  if (static_cast<std::int64_t>(entries.size()) > maximumEntries_) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(maximumEntries_));
  }
  return writeEntries(entries, true);
}

void HelperLedger::forget(std::span<const OpenItem::Pointer> items) {
  std::vector<ItemKey> keys;
  for (const auto& item : items) {
    const auto identity = item ? item->identity() : std::nullopt;
    if (identity) keys.push_back(ItemKey{*identity, volumeIdentifier(*item)});
  }
  if (keys.empty()) return;
  std::scoped_lock held(lock());
  auto entries = readEntries();
  if (!entries) return;
  std::erase_if(*entries, [&keys](const Entry& entry) {
    return std::any_of(keys.begin(), keys.end(), [&entry](const ItemKey& key) { return entry.isAbout(key.identity, key.volume); });
  });
  (void)writeEntries(*entries, false);  // a failure only leaves entries that lead nowhere
}

std::expected<std::optional<std::string>, HelperLedger::Unreadable> HelperLedger::recordedPath(const OpenItem& item,
                                                                                                std::uint32_t user) {
  std::optional<std::vector<Entry>> entries;
  {
    std::scoped_lock held(lock());
    entries = readEntries();
  }
  if (!entries) return std::unexpected(Unreadable{});
  const auto identity = item.identity();
  if (!identity) return std::nullopt;
  const auto volume = volumeIdentifier(item);
  for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
    if (entry->user == user && entry->isAbout(*identity, volume)) return entry->path;
  }
  return std::nullopt;
}

}  // namespace vantle
