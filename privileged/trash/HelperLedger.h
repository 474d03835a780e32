#pragma once

// The helper's record of what it moved to the Trash, for whom and from where: the one
// record that lets an item go back to its place. One binary property list in the data
// folder, oldest entry first, replaced whole on every change: written to <file>.new,
// flushed, renamed over the file, and the folder flushed. A crash leaves the old file or
// the new one, never a mixture; a failed write leaves the old file untouched and at most
// an empty <file>.new. Anything at the file's name that cannot be understood (bytes that
// do not decode, a file over maximumFileSize, a link, a FIFO, a folder) is set aside
// unread and the ledger starts again empty; only a file that cannot be read at all (an
// I/O error) or cannot be set aside blocks every change.
//
// The data folder is reached on every use by walking from "/" without following any
// link, as make checked it; each use opens it anew, so a data folder moved away is
// never written through an old descriptor. All file calls go through the file system
// the ledger was made with. No call blocks on what it finds in the data folder: the
// temporary file is opened without blocking and never through a link.
//
// Each ledger keeps the bytes of the file it last read or wrote, with their entries. The
// file is still read on every use, since anyone may have changed it; only bytes equal to
// the kept ones reuse the kept entries, which are a function of the bytes alone, so that a
// move request's record and forget decode a full ledger at most once. Of a file it wrote,
// it keeps the entries as its writer knew them, which numbers them again without looking
// their values up (under twice the file's size in all, with the bytes, for ASCII paths). All
// this is kept by the data folder, which every ledger opened on it shares (the service
// opens one per request), so that a request starts where the last one ended. Memory read
// into and no longer needed is kept by the ledger itself, to read and write its next file
// in: a full ledger rewritten in memory the process already holds costs less than one
// written in new memory.
//
// Threads: record, settle, forget and the lookups take the data folder's lock
// themselves; readEntries and writeEntries take the proof that it is held, as every use
// of the kept file needs it. Nothing here logs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/FileSystem.h"
#include "privileged/files/DirectoryHandle.h"
#include "privileged/files/ItemIdentity.h"
#include "privileged/files/OpenItem.h"
#include "privileged/trash/DataFolder.h"
#include "privileged/trash/LedgerEntry.h"

namespace vantle {

namespace LedgerFile {
class Contents;
struct EntryView;
}  // namespace LedgerFile

class HelperLedger {
 public:
  using Pointer = std::shared_ptr<HelperLedger>;

  static constexpr std::int64_t standardMaximumEntries = 20000;
  // A larger file is set aside unread: no ledger this helper writes comes near it.
  static constexpr std::int64_t maximumFileSize = std::int64_t{128} << 20;

  // One moved item; one element of the file (LedgerEntry).
  using Entry = LedgerEntry;
  using Readable = LedgerReadable;

  // The ledger file could not be read.
  struct Unreadable {
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };

  // Walks to the data folder's parent from "/" without following any link, makes the
  // data folder (mode 0o700) when missing, and accepts it only when it is a private folder
  // of its owner (PrivateFolder: ELOOP, ENOTDIR, EPERM). A walk that fails gives its
  // error, so that a ledger is made only where every later use can reach it. The folder
  // found is left as it is; the ledger file (DataFolder::ledgerName) is not touched.
  // Takes the data folder's lock for a moment, to share what its ledgers keep.
  [[nodiscard]] static platform::PosixResult<Pointer> make(DataFolder::Pointer folder, std::int64_t maximumEntries);

  // What a record wrote for one item: its entry (none for an item without an identity),
  // and whether older entries about the item were in the file beside it.
  struct Written {
    std::optional<Entry> entry;
    bool besideOlder = false;
  };

  // Appends an entry for each item that has an identity (date now) and flushes the file;
  // one Written per item, in item order. Older entries about the same items stay beside
  // the new ones until settle: another request may have moved the item meanwhile. The
  // oldest of the other entries are dropped beyond maximumEntries, not counting the older
  // ones. None when the ledger is unreadable or the write failed.
  [[nodiscard]] std::optional<std::vector<Written>> record(std::span<const OpenItem::Pointer> items,
                                                           std::uint32_t user);
  // Once the moves a record was for are over: the entry of an item that moved replaces
  // every other entry about its item, and the entry of an item that did not move is taken
  // out. Only the entries this record wrote are ever taken out for items that did not
  // move. Reads and writes nothing when there is nothing to change; failures are not
  // reported.
  void settle(std::span<const Written> moved, std::span<const Written> notMoved);
  // The same with the lock already held, as the mover holds it from its first move to
  // here: no put back or other record can come between the moves and their settling.
  void settle(const DataFolder::Held& held, std::span<const Written> moved, std::span<const Written> notMoved);
  // Takes exactly these entries out (one each), as read from the file; nothing else.
  void forgetEntries(std::span<const Entry> entries);
  // Takes every entry about the items out; failures are not reported.
  void forget(std::span<const OpenItem::Pointer> items);
  // The user's newest entry about the item, and where it says the item came from.
  [[nodiscard]] std::expected<std::optional<Entry>, Unreadable> recordedEntry(const OpenItem& item,
                                                                               std::uint32_t user);
  [[nodiscard]] std::expected<std::optional<std::string>, Unreadable> recordedPath(const OpenItem& item,
                                                                                    std::uint32_t user);

  // The empty list when there is no file yet or what was there was set aside; absent
  // when the file cannot be read (or could not be set aside), or held is another data
  // folder's.
  [[nodiscard]] std::optional<std::vector<Entry>> readEntries(const DataFolder::Held& held);
  // Replaces the file by the entries; flush makes the new file durable (the file, then
  // the folder) before true is returned. False for another data folder's held.
  [[nodiscard]] bool writeEntries(const DataFolder::Held& held, std::span<const Entry> entries, bool flush);

  // The UUID text of the volume holding the item.
  [[nodiscard]] std::optional<std::string> volumeIdentifier(const OpenItem& item);
  // Whether the descriptor is on the same device as the data folder (false when its
  // status cannot be read); the error when the data folder cannot be reached, as when a
  // ledger request has just moved it away.
  [[nodiscard]] platform::PosixResult<bool> isOnLedgerVolume(platform::BorrowedFd fd) const;

  // The ledger file's path.
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const DataFolder::Pointer& dataFolder() const { return folder_; }
  [[nodiscard]] const std::shared_ptr<platform::FileSystem>& fileSystem() const { return fileSystem_; }
  [[nodiscard]] std::int64_t maximumEntries() const { return maximumEntries_; }

 private:
  struct Made {};  // only make builds a ledger, after checking its folder

 public:
  HelperLedger(Made, DataFolder::Pointer folder, std::int64_t maximumEntries, std::shared_ptr<LedgerMemory> memory);
  ~HelperLedger();
  HelperLedger(const HelperLedger&) = delete;
  HelperLedger& operator=(const HelperLedger&) = delete;

 private:
  // The data folder, walked to anew.
  [[nodiscard]] platform::PosixResult<DirectoryHandle::Pointer> openFolder() const;
  // Sets aside an entry of the data folder that cannot be used as it is.
  [[nodiscard]] bool setAside(const DirectoryHandle& folder, const std::string& name) const;
  // readEntries and writeEntries, on entries that are views of the file read: what record
  // and forget keep of a full ledger is written back without a copy of its texts.
  [[nodiscard]] std::optional<LedgerFile::Contents> readContents();
  // from: the contents the entries were taken from, if any; once written, their memory
  // is kept to write or read the next file in.
  [[nodiscard]] bool writeContents(std::vector<LedgerFile::EntryView> entries, bool flush,
                                   LedgerFile::Contents* from = nullptr);
  // Gives kept contents this writer wrote their entries back.
  [[nodiscard]] bool restoreEntries(LedgerFile::Contents& contents);
  // Keeps the larger of the memory kept and this, for the next file to be read or written in.
  void spare(std::vector<std::uint8_t> memory);
  // Keeps contents read whole from a file, or made for the bytes just written, as the last file.
  void keep(LedgerFile::Contents contents);

  DataFolder::Pointer folder_;
  std::shared_ptr<platform::FileSystem> fileSystem_;
  std::string path_;
  std::string name_;
  std::int64_t maximumEntries_;
  std::shared_ptr<LedgerMemory> memory_;  // the data folder's, used with its lock held
  // Memory no entry views, used with the data folder's lock held: kept by this ledger, not
  // the data folder, so that it lasts one request (the service opens a ledger per request)
  // and a request's record and forget read and write in memory the first has touched.
  std::vector<std::uint8_t> spare_;
  // The entries of the contents kept, taken out by this ledger, and those contents' mark
  // (0: memory only).
  std::vector<LedgerFile::EntryView> spareEntries_;
  std::uint64_t spareEntriesMark_ = 0;
};

}  // namespace vantle
