#include "privileged/trash/HelperLedger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/text/PathText.h"
#include "privileged/files/DamagedFile.h"
#include "privileged/files/DriveFlush.h"
#include "privileged/files/PrivateFolder.h"
#include "privileged/trash/LedgerFile.h"

namespace vantle {

namespace PathText = platform::PathText;
using platform::PosixError;
using platform::PropertyList;

namespace {

// Items that entries are compared with, found by inode and creation time (which the
// same-item rule needs equal), so that a full ledger is not compared with every item: a
// bit per inode's hash turns most entries away before the sorted items are searched.
class ItemSet {
 public:
  void add(const ItemIdentity& identity, std::optional<std::string_view> volume) {
    items_.push_back(Item{identity, volume, items_.size()});
    filter_[bit(identity.inode) / 64] |= std::uint64_t{1} << (bit(identity.inode) % 64);
  }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  // Once every item is added, before the first look.
  void seal() {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return keyOf(a) < keyOf(b); });
  }
  [[nodiscard]] bool holdsItemOf(const LedgerFile::EntryView& entry) const { return itemOf(entry).has_value(); }
  // The place, in the order added, of the first item the entry is about.
  [[nodiscard]] std::optional<std::size_t> itemOf(const LedgerFile::EntryView& entry) const {
    const std::size_t b = bit(entry.identity.inode);
    if ((filter_[b / 64] & (std::uint64_t{1} << (b % 64))) == 0) return std::nullopt;
    const Key key{entry.identity.inode, entry.identity.birth};
    const auto first = std::lower_bound(items_.begin(), items_.end(), key,
                                        [](const Item& item, const Key& k) { return keyOf(item) < k; });
    std::optional<std::size_t> earliest;
    for (auto found = first; found != items_.end() && keyOf(*found) == key; ++found) {
      if (entry.isAbout(found->identity, found->volume) && (!earliest || found->index < *earliest)) {
        earliest = found->index;
      }
    }
    return earliest;
  }

 private:
  using Key = std::pair<std::uint64_t, std::int64_t>;
  struct Item {
    ItemIdentity identity;
    std::optional<std::string_view> volume;
    std::size_t index = 0;
  };
  static Key keyOf(const Item& item) { return {item.identity.inode, item.identity.birth}; }
  static std::size_t bit(std::uint64_t inode) { return (inode * 0x9E3779B97F4A7C15ULL) >> 52; }  // 4096 bits

  std::vector<Item> items_;
  std::array<std::uint64_t, 64> filter_{};
};

// The volumes of items' folders, each device named once: naming a volume may mean
// reading one of the system's folders, and the items of one request mostly share one.
class VolumeNames {
 public:
  explicit VolumeNames(platform::FileSystem& fileSystem) : fileSystem_(fileSystem) {}

  std::optional<std::string> of(const OpenItem& item) {
    if (!item.parent()) return std::nullopt;
    const auto folder = item.parent()->descriptor();
    const auto status = fileSystem_.status(folder);
    if (!status) return fileSystem_.volumeIdentifier(folder);
    for (const auto& [device, name] : named_) {
      if (device == status->device) return name;
    }
    return named_.emplace_back(status->device, fileSystem_.volumeIdentifier(folder)).second;
  }

 private:
  platform::FileSystem& fileSystem_;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> named_;
};

// Whether the entry read is exactly one a request wrote: two requests never write equal
// entries, as each entry carries the moment it was recorded.
bool isExactly(const LedgerFile::EntryView& read, const HelperLedger::Entry& written) {
  return read.identity == written.identity && read.user == written.user && read.date == written.date &&
         read.path == written.path && read.volume == written.volume;
}

}  // namespace

// ---- The ledger --------------------------------------------------------------------

// With the data folder's lock held: the last file read or written, taken out while in
// use, and the writer, which knows the last file it wrote. Contents the writer wrote last
// are kept without their entries, which it gives back.
class LedgerMemory {
 public:
  std::unique_ptr<LedgerFile::Contents> last;
  LedgerFile::Writer writer;
};

HelperLedger::HelperLedger(Made, DataFolder::Pointer folder, std::int64_t maximumEntries,
                           std::shared_ptr<LedgerMemory> memory)
    : folder_(std::move(folder)),
      fileSystem_(folder_->fileSystem()),
      path_(folder_->ledgerPath()),
      name_(DataFolder::ledgerName),
      maximumEntries_(std::max<std::int64_t>(maximumEntries, 0)),
      memory_(std::move(memory)) {}

HelperLedger::~HelperLedger() = default;

platform::PosixResult<HelperLedger::Pointer> HelperLedger::make(DataFolder::Pointer folder,
                                                                std::int64_t maximumEntries) {
  const std::string& path = folder->path();
  const std::string name = PathText::lastPathComponent(path);
  const auto& fileSystem = folder->fileSystem();
  // Walked as every later use walks, so that a ledger exists only where it can be used.
  const auto parent = DirectoryHandle::openPath(fileSystem, PathText::deletingLastPathComponent(path));
  if (!parent) return std::unexpected(parent.error());
  (void)fileSystem->makeFolderAt((*parent)->descriptor(), name, 0700);  // an existing folder is checked below
  const auto status = (*parent)->statEntry(name);
  if (!status) return std::unexpected(status.error());
  if (auto ok = PrivateFolder::check(*status, folder->owner()); !ok) return std::unexpected(ok.error());
  std::shared_ptr<LedgerMemory> memory;
  {
    const auto held = folder->hold();
    auto& kept = folder->ledgerMemory(held);
    if (!kept) kept = std::make_shared<LedgerMemory>();
    memory = kept;
  }
  return std::make_shared<HelperLedger>(Made{}, std::move(folder), maximumEntries, std::move(memory));
}

platform::PosixResult<DirectoryHandle::Pointer> HelperLedger::openFolder() const {
  return DirectoryHandle::openPath(fileSystem_, folder_->path());
}

bool HelperLedger::setAside(const DirectoryHandle& folder, const std::string& name) const {
  return DamagedFile::setAside(folder, name).has_value();
}

void HelperLedger::keep(LedgerFile::Contents contents) {
  if (memory_->writer.wroteLast(contents)) {
    spareEntries_ = contents.releaseEntries();
    spareEntriesMark_ = contents.mark();
  } else {
    memory_->writer.clear();  // it could only start anew from these
  }
  memory_->last = std::make_unique<LedgerFile::Contents>(std::move(contents));
}

std::optional<LedgerFile::Contents> HelperLedger::readContents() {
  // Taken out whatever happens: the caller may change the entries it is given.
  const std::unique_ptr<LedgerFile::Contents> last = std::move(memory_->last);
  // A missing data folder holds no ledger yet, as a missing file does.
  const auto folder = openFolder();
  if (!folder) {
    if (folder.error().code() == ENOENT) return LedgerFile::Contents();
    return std::nullopt;
  }
  const auto file = OpenItem::inFolder(*folder, name_);
  if (!file) {
    if (file.error().code() == ENOENT) return LedgerFile::Contents();
    return std::nullopt;
  }
  // Nothing is ever written over what could not be understood and kept aside; what is
  // not a regular file of a size this helper writes is set aside without being opened.
  const auto mode = *(*file)->mode();
  const auto size = *(*file)->size();
  if (!S_ISREG(mode) || size > maximumFileSize) {
    if (!setAside(**folder, name_)) return std::nullopt;
    return LedgerFile::Contents();
  }
  // The limit is the size just read: the file is replaced only by rename, and a
  // replacement fails the identity check of the read.
  auto whole = (*file)->readWhole(size, std::exchange(spare_, {}));
  if (!whole) return std::nullopt;
  // Anyone may have rewritten the file since; the entries are a function of the bytes.
  if (last && last->bytes() == whole->bytes && (!memory_->writer.wroteLast(*last) || restoreEntries(*last))) {
    spare(std::move(whole->bytes));
    return std::move(*last);
  }
  if (last) spare(std::move(*last).releaseBytes());
  if (auto contents = LedgerFile::Contents::read(std::move(whole->bytes))) return contents;
  if (!setAside(**folder, name_)) return std::nullopt;
  return LedgerFile::Contents();
}

std::optional<std::vector<HelperLedger::Entry>> HelperLedger::readEntries(const DataFolder::Held& held) {
  if (!folder_->isHeldBy(held)) return std::nullopt;
  auto contents = readContents();
  if (!contents) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(contents->entries().size());
  for (const auto& view : contents->entries()) entries.push_back(view.entry());
  if (!contents->bytes().empty()) keep(std::move(*contents));
  return entries;
}

bool HelperLedger::writeEntries(const DataFolder::Held& held, std::span<const Entry> entries, bool flush) {
  if (!folder_->isHeldBy(held)) return false;
  std::vector<LedgerFile::EntryView> views;
  views.reserve(entries.size());
  for (const auto& entry : entries) views.push_back(LedgerFile::EntryView::of(entry));
  return writeContents(std::move(views), flush);
}

bool HelperLedger::restoreEntries(LedgerFile::Contents& contents) {
  // Put back as this ledger took them out, when no other contents were kept since.
  if (spareEntriesMark_ == contents.mark()) {
    spareEntriesMark_ = 0;
    contents.entries() = std::exchange(spareEntries_, {});
    return true;
  }
  return memory_->writer.restoreEntries(contents, std::exchange(spareEntries_, {}));
}

void HelperLedger::spare(std::vector<std::uint8_t> memory) {
  if (memory.capacity() > spare_.capacity()) spare_ = std::move(memory);
}

bool HelperLedger::writeContents(std::vector<LedgerFile::EntryView> entries, bool flush, LedgerFile::Contents* from) {
  // The entries are re-pointed at the new bytes: kept, they view nothing of the caller's.
  auto written = memory_->writer.write(std::move(entries), std::exchange(spare_, {}), from);
  if (from != nullptr) spare(std::move(*from).releaseBytes());
  if (!written) return false;
  const auto folder = openFolder();
  if (!folder) return false;
  platform::FileSystem& fs = *fileSystem_;
  const std::string temporary = name_ + ".new";

  // Only this helper writes here; anything but a file at the temporary name is left over
  // from something that went wrong, and would make every write fail or hang.
  if (const auto found = (*folder)->statEntry(temporary); found && !S_ISREG(found->mode)) {
    if (!setAside(**folder, temporary)) return false;
  }
  // O_NONBLOCK: a FIFO that appears after the check fails the open instead of waiting
  // for a reader while the data folder's lock is held.
  const auto fd = fs.openAt((*folder)->descriptor(), temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK,
                            0600);
  if (!fd) return false;
  if (const auto opened = fs.status(fd->borrow()); !opened || !S_ISREG(opened->mode)) return false;
  const auto abandon = [&] {
    // Leave at most an empty temporary file; the ledger itself is untouched.
    (void)fs.truncate(fd->borrow(), 0);
    return false;
  };
  if (!fs.writeAll(fd->borrow(), std::as_bytes(std::span(written->bytes()))) || !fs.changeMode(fd->borrow(), 0600) ||
      !DriveFlush::flushDescriptor(fs, fd->borrow())) {
    return abandon();
  }
  if (!fs.renameReplacing((*folder)->descriptor(), temporary, (*folder)->descriptor(), name_)) return abandon();
  keep(std::move(*written));
  if (!flush) return true;
  // The descriptor now holds the ledger file itself: flushed through it, never reopened.
  return DriveFlush::flushFile(**folder, fd->borrow());
}

std::optional<std::string> HelperLedger::volumeIdentifier(const OpenItem& item) {
  if (!item.parent()) return std::nullopt;
  return fileSystem_->volumeIdentifier(item.parent()->descriptor());
}

platform::PosixResult<bool> HelperLedger::isOnLedgerVolume(platform::BorrowedFd fd) const {
  const auto folder = openFolder();
  if (!folder) return std::unexpected(folder.error());
  const auto here = (*folder)->status();
  if (!here) return std::unexpected(here.error());
  const auto other = fileSystem_->status(fd);
  return other && here->device == other->device;
}

std::optional<std::vector<HelperLedger::Written>> HelperLedger::record(std::span<const OpenItem::Pointer> items,
                                                                     std::uint32_t user) {
  std::vector<Written> written(items.size());
  std::vector<Entry> added;
  std::vector<std::size_t> itemOfAdded;
  VolumeNames volumes(*fileSystem_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const auto identity = item ? item->identity() : std::nullopt;
    if (!identity) continue;
    added.push_back(Entry{item->path(), *identity, volumes.of(*item), user,
                          platform::PropertyListDate::fromSystemTime(std::chrono::system_clock::now())});
    itemOfAdded.push_back(i);
  }
  ItemSet replaced;
  for (const auto& entry : added) replaced.add(entry.identity, entry.volume);
  replaced.seal();
  const auto held = folder_->hold();
  auto contents = readContents();
  if (!contents) return std::nullopt;
  auto& entries = contents->entries();
  // Older entries about these items stay until the moves are settled: another request
  // may have moved the item, and this one may yet find it gone. They are on their way
  // out, so they do not count against the limit; of the others, the oldest beyond it
  // fall off the front, as they would once the older ones are gone.
  const std::size_t limit = static_cast<std::size_t>(maximumEntries_);
  std::size_t others = 0;
  for (const auto& entry : entries) {
    if (const auto about = replaced.itemOf(entry)) {
      written[itemOfAdded[*about]].besideOlder = true;
    } else {
      ++others;
    }
  }
  std::size_t dropped = others - std::min(others, limit - std::min(limit, added.size()));
  std::erase_if(entries, [&](const auto& entry) {
    if (dropped == 0 || replaced.holdsItemOf(entry)) return false;
    --dropped;
    return true;
  });
  const std::size_t skipped = added.size() - std::min(added.size(), limit);  // only a limit below one request
  entries.reserve(entries.size() + added.size() - skipped);
  for (std::size_t i = skipped; i < added.size(); ++i) entries.push_back(LedgerFile::EntryView::of(added[i]));
  if (!writeContents(std::move(entries), true, &*contents)) return std::nullopt;
  for (std::size_t i = skipped; i < added.size(); ++i) written[itemOfAdded[i]].entry = std::move(added[i]);
  return written;
}

void HelperLedger::settle(std::span<const Written> moved, std::span<const Written> notMoved) {
  const auto held = folder_->hold();
  settle(held, moved, notMoved);
}

void HelperLedger::settle(const DataFolder::Held& held, std::span<const Written> moved,
                          std::span<const Written> notMoved) {
  if (!folder_->isHeldBy(held)) return;
  std::vector<const Entry*> replacing;
  std::vector<const Entry*> withdrawn;
  for (const auto& w : moved) {
    if (w.entry && w.besideOlder) replacing.push_back(&*w.entry);
  }
  for (const auto& w : notMoved) {
    if (w.entry) withdrawn.push_back(&*w.entry);
  }
  if (replacing.empty() && withdrawn.empty()) return;
  ItemSet replaced;
  for (const auto* entry : replacing) replaced.add(entry->identity, entry->volume);
  replaced.seal();
  auto contents = readContents();
  if (!contents) return;
  auto& entries = contents->entries();
  const std::size_t before = entries.size();
  // Each entry this request wrote is in the file at most once: taken out for an item
  // that did not move, kept alone for its item when it moved.
  std::vector<bool> taken(withdrawn.size(), false);
  std::erase_if(entries, [&](const LedgerFile::EntryView& entry) -> bool {
    for (std::size_t i = 0; i < withdrawn.size(); ++i) {
      if (!taken[i] && isExactly(entry, *withdrawn[i])) {
        taken[i] = true;
        return true;
      }
    }
    const auto about = replaced.itemOf(entry);
    return about && !isExactly(entry, *replacing[*about]);
  });
  if (entries.size() == before) return;
  // A failure only leaves entries that lead nowhere, or older ones the newest outranks.
  (void)writeContents(std::move(entries), false, &*contents);
}

void HelperLedger::forgetEntries(std::span<const Entry> entries) {
  std::vector<Written> withdrawn;
  withdrawn.reserve(entries.size());
  for (const auto& entry : entries) withdrawn.push_back(Written{entry, false});
  settle({}, withdrawn);
}

void HelperLedger::forget(std::span<const OpenItem::Pointer> items) {
  std::vector<std::optional<std::string>> volumes;  // the set views them
  volumes.reserve(items.size());
  VolumeNames names(*fileSystem_);
  ItemSet forgotten;
  for (const auto& item : items) {
    const auto identity = item ? item->identity() : std::nullopt;
    if (!identity) continue;
    const auto& volume = volumes.emplace_back(names.of(*item));
    forgotten.add(*identity, volume);
  }
  if (forgotten.empty()) return;
  forgotten.seal();
  const auto held = folder_->hold();
  auto contents = readContents();
  if (!contents) return;
  std::erase_if(contents->entries(), [&forgotten](const auto& entry) { return forgotten.holdsItemOf(entry); });
  // A failure only leaves entries that lead nowhere.
  (void)writeContents(std::move(contents->entries()), false, &*contents);
}

std::expected<std::optional<HelperLedger::Entry>, HelperLedger::Unreadable> HelperLedger::recordedEntry(
    const OpenItem& item, std::uint32_t user) {
  std::optional<std::vector<Entry>> entries;
  {
    const auto held = folder_->hold();
    entries = readEntries(held);
  }
  if (!entries) return std::unexpected(Unreadable{});
  const auto identity = item.identity();
  if (!identity) return std::nullopt;
  const auto volume = volumeIdentifier(item);
  for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
    if (entry->user == user && entry->isAbout(*identity, volume)) return std::move(*entry);
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, HelperLedger::Unreadable> HelperLedger::recordedPath(const OpenItem& item,
                                                                                                std::uint32_t user) {
  auto entry = recordedEntry(item, user);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return std::move((*entry)->path);
}

}  // namespace vantle
