#pragma once

// The ledger file's bytes: entries written straight into a binary property list and read
// straight out of one, without the value tree of platform/plist between them, and read
// as views of the file's own bytes so that rewriting a full ledger copies no text. A full
// ledger is rewritten twice per move request; building and walking the tree cost several
// times what the drive did.
//
// Writing gives exactly the bytes BinaryPropertyList::write gives for the entries'
// encoded form (an array of LedgerEntry::encoded). Reading gives what PropertyListReader::read and
// LedgerReadable::decode give together: the entries of every element that is one, in order;
// nothing for bytes that are not a property list holding an array. A binary file laid out
// exactly as this helper writes it is read in one pass over its entries; any other binary
// file object by object; XML, or elements nested deeper than entries are, through the
// value tree.
//
// Reading is in LedgerFileReader.cpp, writing in LedgerFileWriter.cpp. Pure functions and
// plain values, safe from any thread; a Writer, one thread at a time.

#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "privileged/files/ItemIdentity.h"
#include "privileged/trash/LedgerEntry.h"

namespace vantle::LedgerFile {

// An entry whose texts are views; valid as long as what they view.
struct EntryView {
  std::string_view path;
  ItemIdentity identity;
  std::optional<std::string_view> volume;
  std::uint32_t user = 0;
  platform::PropertyListDate date;
  // The entry's place in the file a Writer wrote it in, for that writer to find again
  // what it knew of it; a hint it checks, never trusted.
  std::uint32_t origin = std::numeric_limits<std::uint32_t>::max();

  [[nodiscard]] static EntryView of(const LedgerEntry& entry);
  [[nodiscard]] LedgerEntry entry() const;
  [[nodiscard]] bool isAbout(const ItemIdentity& item, std::optional<std::string_view> itemVolume) const {
    return LedgerEntry::sameItem(identity, volume, item, itemVolume);
  }
};

// A file's entries as views of its bytes, which it keeps; a text that had to be converted
// (UTF-16 in the file, or read through the tree) is kept beside them. Moving it keeps
// every view valid; copying is not offered.
class Contents {
 public:
  Contents() = default;  // no file: no entries
  Contents(Contents&&) noexcept = default;
  Contents& operator=(Contents&&) noexcept = default;
  Contents(const Contents&) = delete;
  Contents& operator=(const Contents&) = delete;

  // Absent when the bytes are not a property list holding an array.
  [[nodiscard]] static std::optional<Contents> read(std::vector<std::uint8_t> bytes);
  // The bytes read or written; none for no file.
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The bytes' memory, for a writer to reuse; the entries are dropped with the rest.
  [[nodiscard]] std::vector<std::uint8_t> releaseBytes() && { return std::move(bytes_); }

  [[nodiscard]] const std::vector<EntryView>& entries() const { return entries_; }
  [[nodiscard]] std::vector<EntryView>& entries() { return entries_; }
  // Takes the entries out, for contents kept only for their bytes until the Writer that
  // wrote them last gives them back (Writer::restoreEntries), or they are put back as they
  // were taken out; their memory may hold others.
  [[nodiscard]] std::vector<EntryView> releaseEntries() { return std::exchange(entries_, {}); }
  // What the Writer that wrote these contents marked them with, never given twice in a
  // process; 0 for contents read.
  [[nodiscard]] std::uint64_t mark() const { return mark_; }

 private:
  friend class Writer;
  [[nodiscard]] bool readTree();

  std::vector<std::uint8_t> bytes_;
  std::deque<std::string> texts_;
  std::vector<EntryView> entries_;
  std::uint64_t mark_ = 0;  // set by the Writer that wrote them
};

// Lays entries out as a ledger file, straight into the file's bytes, in two passes over
// the entries: the first numbers the objects (equal values are one object), the second
// writes them. Keeps what it knew of the last file (its values and each entry's references
// to them, about two thirds of the file's size) and writes into memory it is handed, so
// that rewriting a full ledger looks few values up and touches little memory that is new
// to the process: on a machine that reclaims memory eagerly, touching new memory costs
// more than the writing itself. One writer, one thread at a time.
class Writer {
 public:
  Writer();
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  // The file for the entries, as contents whose entries are those given, re-pointed at
  // the file's bytes (a text written as UTF-16 at a copy beside them), so that they no
  // longer view what they viewed. The file is written into the memory of into, whatever
  // it held; into must not be memory the entries view. from names the contents the
  // entries were taken from (their entries moved out, their bytes unchanged until write
  // returns): when this writer wrote them last, their entries are numbered from what it
  // kept of them instead of being looked up one value at a time. Fails only for text that
  // is not UTF-8, a date that is not finite, or more objects than a file can number.
  [[nodiscard]] std::expected<Contents, platform::PropertyListError> write(std::vector<EntryView> entries,
                                                                           std::vector<std::uint8_t> into = {},
                                                                           const Contents* from = nullptr);

  // Whether these are the contents of this writer's last write, no write tried since,
  // whatever was done to their entries.
  [[nodiscard]] bool wroteLast(const Contents& contents) const;
  // Gives contents of this writer's last write their entries as that write gave them, from
  // what it kept of them, in the memory of memory; false, and nothing changed, for any
  // other contents.
  [[nodiscard]] bool restoreEntries(Contents& contents, std::vector<EntryView> memory = {}) const;
  // Gives back all it kept of the last file: its next write starts anew.
  void clear();

  struct Scratch;  // the memory kept between files

 private:
  std::unique_ptr<Scratch> scratch_;
};

// A new Writer's file; fails only for text that is not UTF-8 or a date that is not finite.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::PropertyListError> encode(
    std::span<const EntryView> entries);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::PropertyListError> encode(
    std::span<const LedgerEntry> entries);

// Contents::read, copied out into entries.
[[nodiscard]] std::optional<std::vector<LedgerEntry>> decode(std::span<const std::uint8_t> bytes);

}  // namespace vantle::LedgerFile
