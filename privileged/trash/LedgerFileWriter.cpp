#include "privileged/trash/LedgerFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListEncoding.h"
#include "platform/plist/BinaryPropertyListFormat.h"

namespace vantle::LedgerFile {

using Entry = LedgerEntry;
using platform::PropertyList;
using platform::PropertyListError;

EntryView EntryView::of(const Entry& entry) {
  EntryView view{entry.path, entry.identity, std::nullopt, entry.user, entry.date};
  if (entry.volume) view.volume = *entry.volume;
  return view;
}

Entry EntryView::entry() const {
  return Entry{std::string(path), identity, volume ? std::optional<std::string>(*volume) : std::nullopt, user, date};
}

namespace {

// ---- Writing -------------------------------------------------------------------------

namespace Encoding = platform::BinaryPropertyListEncoding;
using Number = std::uint32_t;

// An entry's keys, in the order the tree writer visits them: the entry's own, then its
// identity's.
enum Key : std::size_t { pathKey, identityKey, volumeKey, userKey, dateKey, deviceKey, inodeKey, birthKey, keyCount };
constexpr std::array<std::string_view, keyCount> keyNames = {
    LedgerKeys::path, LedgerKeys::identity, LedgerKeys::volume, LedgerKeys::user,
    LedgerKeys::date, LedgerKeys::device,   LedgerKeys::inode,  LedgerKeys::birth};

constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();

std::uint64_t mixed(std::uint64_t h) {
  // The finalizer of splitmix64: every input bit reaches the bits a table uses.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

// A mark for contents just written, never given twice in a process: a writer knows its
// own last file by it, whatever other writers wrote.
std::uint64_t newMark() {
  static std::atomic<std::uint64_t> marks{0};
  return marks.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// ---- The first pass: numbering ----
//
// Each distinct value of a file is one record, found through a table by its hash. Records
// outlive the file: the next file is mostly the same entries (a move request records and
// forgets a few of a full ledger), and an entry of the last file, handed back with that
// file's bytes, finds its records through the last file's references instead of through
// the tables. A text record's view is valid only in the turn (write) that last numbered it
// and the next: it views that turn's file, which the next turn's caller keeps; older
// records are never read, and go once the file is written.
//
// Between files only what the next one needs is kept, the records of the last file and
// its references, in about two thirds of the file's size: the tables, the numbers and the
// containers of a file are made anew for each, the tables only once an entry that is not
// the last file's needs them.
struct Writer::Scratch {
  struct Text {
    std::string_view view;
    std::uint32_t units = 0;  // UTF-16 units, when not ASCII
    std::uint32_t live = 0;   // the last turn that numbered it, or this one, which added it
    std::uint32_t low = 0;    // the low half of its hash, all a filter of lookups needs
    bool ascii = true;
  };
  // Integers in the signed range, unsigned ones above it and dates are told apart by kind,
  // then by their bits.
  enum class Kind : std::uint8_t { integer, bigInteger, date };
  struct Value {
    std::uint64_t bits = 0;
    std::uint32_t live = 0;
    Kind kind = Kind::integer;
  };
  // A table's slot: a record's index plus one (0: free), and some bits of its hash. Small
  // slots keep the tables of a full ledger within the processor's nearer caches.
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t plusOne = 0;
  };
  // The records of one entry's values.
  struct Refs {
    std::uint32_t path = 0;
    std::uint32_t volume = absent;
    std::uint32_t device = 0;
    std::uint32_t inode = 0;
    std::uint32_t birth = 0;
    std::uint32_t user = 0;
    std::uint32_t date = 0;
  };
  // The numbers of one entry's two containers.
  struct Containers {
    Number dictionary = 0;
    Number identity = 0;
  };

  std::vector<Text> texts;
  std::vector<Slot> textSlots;
  std::size_t textsFilled = 0;  // slots in use
  std::vector<Value> values;
  std::vector<Slot> valueSlots;
  std::size_t valuesFilled = 0;
  std::vector<Refs> refs;      // this file's, by entry
  std::vector<Refs> lastRefs;  // the last file's
  // This file's: the number of each record (absent: not in it) and of each entry's containers.
  std::vector<Number> textNumbers;
  std::vector<Number> valueNumbers;
  std::vector<Containers> containers;
  std::array<std::uint32_t, keyCount> keys{};
  std::uint64_t lastMark = 0;  // the last file's mark, while its records hold
  std::uint32_t turn = 0;
  std::size_t lastLive = 0;  // records the last file numbered

  // Filled by number.
  Number objectCount = 0;
  std::size_t scalarBytes = 0;     // every object but the containers
  std::size_t convertedBytes = 0;  // the UTF-8 of the texts written as UTF-16
  std::size_t live = 0;
  bool keysPending = true;  // some key not yet numbered in this file
  std::optional<PropertyListError> error;

  // fromMark: the mark of the contents the entries were taken from, whose bytes the caller
  // keeps unchanged until the write is over; 0 for none.
  std::expected<void, PropertyListError> number(std::span<const EntryView> entries, std::uint64_t fromMark) {
    if (entries.size() > (std::numeric_limits<Number>::max() - 2 * keyCount) / 20) {
      return failure(platform::BinaryPropertyListFormat::tooManyObjects);
    }
    const bool continuing = lastMark != 0 && fromMark == lastMark && turn < absent - 1 &&
                            texts.size() + values.size() <= 2 * lastLive + 4096;
    lastMark = 0;  // until this write succeeds
    Shared shared;
    if (continuing) {
      ++turn;
    } else {
      restart(entries.size());
      shared = sharedOf(entries);
      const std::size_t slots = std::bit_ceil(std::max<std::size_t>(1024, 2 * shared.tabled + 16));
      textSlots.assign(slots, Slot{});
      valueSlots.assign(slots, Slot{});
    }
    objectCount = 0;
    scalarBytes = 0;
    convertedBytes = 0;
    live = 0;
    keysPending = true;
    error.reset();
    refs.resize(entries.size());
    containers.resize(entries.size());
    textNumbers.assign(texts.size(), absent);
    valueNumbers.assign(values.size(), absent);
    // The entries whose records are not found through the last file, in order.
    std::vector<std::uint32_t> lookedUp;
    if (continuing) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryView& entry = entries[i];
        if (entry.origin >= lastRefs.size() || !sameAsBefore(entry, lastRefs[entry.origin], refs[i])) {
          lookedUp.push_back(static_cast<std::uint32_t>(i));
        }
      }
      prepareLookups(entries, lookedUp);
    }

    ++objectCount;  // the root
    // Entries that are not the last file's are looked up by hash; their places in the
    // tables are worked out a few entries ahead and brought into the cache while the
    // entries before them are numbered, so that the lookups overlap instead of each
    // waiting for memory.
    constexpr std::size_t ahead = 4;
    std::array<Own, ahead> owns;
    for (std::size_t i = 0; i < std::min(ahead, entries.size()); ++i) {
      owns[i] = ownOf(entries[i], i, continuing, shared);
    }
    Last<std::int64_t> device;
    Last<std::string_view> volume;
    Last<std::uint32_t> user;
    std::size_t nextLookedUp = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Own own = owns[i % ahead];
      if (i + ahead < entries.size()) owns[i % ahead] = ownOf(entries[i + ahead], i + ahead, continuing, shared);
      const EntryView& entry = entries[i];
      Refs& r = refs[i];
      if (!continuing || (nextLookedUp < lookedUp.size() && lookedUp[nextLookedUp] == i)) {
        nextLookedUp += continuing ? 1 : 0;
        const Own hashes = own.known ? own : hashesOf(entry);
        // Without a last file, a value no other lookup of this file shares a bit with is
        // equal to none and skips the tables.
        const auto alone = [&](std::uint64_t hash) { return !continuing && !shared.holds(hash); };
        r.path = alone(hashes.path) ? add(texts, makeText(entry.path, hashes.path)) : findText(entry.path, hashes.path);
        r.device = repeated(device, entry.identity.device, [this](std::int64_t value) {
          const auto bits = static_cast<std::uint64_t>(value);
          return findValue(Kind::integer, bits, valueHash(Kind::integer, bits));
        });
        r.inode = alone(hashes.inode) ? add(values, Value{entry.identity.inode, turn, kindOf(entry.identity.inode)})
                                      : findValue(kindOf(entry.identity.inode), entry.identity.inode, hashes.inode);
        const auto birth = static_cast<std::uint64_t>(entry.identity.birth);
        r.birth = alone(hashes.birth) ? add(values, Value{birth, turn, Kind::integer})
                                      : findValue(Kind::integer, birth, hashes.birth);
        r.volume = entry.volume ? repeated(volume, *entry.volume,
                                           [this](std::string_view value) { return findText(value, textHash(value)); })
                                : absent;
        r.user = repeated(user, entry.user, [this](std::uint32_t value) {
          return findValue(Kind::integer, value, valueHash(Kind::integer, value));
        });
        // A reader refuses a date that is not finite, so the file could never be read back.
        if (!std::isfinite(entry.date.secondsSinceReferenceDate) && !error) {
          error = PropertyListError{platform::BinaryPropertyListFormat::dateNotFinite};
        }
        const auto date = std::bit_cast<std::uint64_t>(entry.date.secondsSinceReferenceDate);
        r.date =
            alone(hashes.date) ? add(values, Value{date, turn, Kind::date}) : findValue(Kind::date, date, hashes.date);
      }
      numberEntry(r, containers[i]);
    }
    if (error) return std::unexpected(std::move(*error));
    return {};
  }

  // The hashes a file numbered without a last one looks up, as bits: a bit set by one
  // lookup only is the hash of a value no other lookup of the file is equal to, as equal
  // values hash alike. Tables of every record cost a fresh process most of the numbering,
  // in memory new to it; tables of the few values that may be shared cost little.
  struct Shared {
    // For each word of bits, those set once or more and those set twice or more, side by
    // side: one allocation, and one cache line for both.
    std::vector<std::array<std::uint64_t, 2>> words;
    std::vector<std::uint64_t> paths;  // each entry's path's hash: long texts are most of the hashing
    std::size_t mask = 0;
    std::size_t tabled = 0;  // no fewer than the records the tables will hold

    // Whether the hash's bit was set by a lookup before; sets it.
    bool add(std::uint64_t hash) {
      const std::size_t bit = (hash >> 20) & mask;
      const std::uint64_t one = std::uint64_t{1} << (bit & 63);
      auto& [once, twice] = words[bit / 64];
      const bool seen = (once & one) != 0;
      if (seen) twice |= one;
      once |= one;
      return seen;
    }
    // Whether some other lookup may be of an equal value.
    [[nodiscard]] bool holds(std::uint64_t hash) const {
      const std::size_t bit = (hash >> 20) & mask;
      return (words[bit / 64][1] & (std::uint64_t{1} << (bit & 63))) != 0;
    }
    [[nodiscard]] const void* wordOf(std::uint64_t hash) const { return &words[((hash >> 20) & mask) / 64]; }
  };

  // Every lookup numbering these entries makes: the keys, each entry's own values, and
  // its device, volume and user where they differ from the last entry's (as repeated
  // looks them up). Those and the keys always go through the tables; of the others, at
  // most two for each lookup whose bit was set before.
  static Shared sharedOf(std::span<const EntryView> entries) {
    Shared shared;
    const std::size_t bits = std::bit_ceil(std::max<std::size_t>(4096, 32 * entries.size() + 8 * keyCount));
    shared.words.assign(bits / 64, {});
    shared.paths.reserve(entries.size());
    shared.mask = bits - 1;
    std::size_t repeats = 0;
    std::size_t tabled = keyCount;
    const auto lookUp = [&](std::uint64_t hash) { repeats += shared.add(hash) ? 1 : 0; };
    for (const auto name : keyNames) lookUp(textHash(name));
    std::optional<std::int64_t> device;
    std::optional<std::string_view> volume;
    std::optional<std::uint32_t> user;
    for (const EntryView& entry : entries) {
      const Own own = hashesOf(entry);
      shared.paths.push_back(own.path);
      lookUp(own.path);
      lookUp(own.inode);
      lookUp(own.birth);
      lookUp(own.date);
      if (device != entry.identity.device) {
        device = entry.identity.device;
        lookUp(valueHash(Kind::integer, static_cast<std::uint64_t>(*device)));
        ++tabled;
      }
      if (entry.volume && volume != *entry.volume) {
        volume = *entry.volume;
        lookUp(textHash(*volume));
        ++tabled;
      }
      if (user != entry.user) {
        user = entry.user;
        lookUp(valueHash(Kind::integer, *user));
        ++tabled;
      }
    }
    shared.tabled = tabled + 2 * repeats;
    return shared;
  }

  // Before numbering entries that continue the last file: tables that hold only the
  // records the entries not found through it may look up (and the keys), picked by a
  // filter of the hashes they will look up; none when nothing will be looked up. Only a
  // few entries of a full ledger are new to it, and tables of every record would cost
  // more than the file's numbering, or be kept between files in memory as large.
  void prepareLookups(std::span<const EntryView> entries, std::span<const std::uint32_t> lookedUp) {
    const bool keysLive = std::all_of(keys.begin(), keys.end(),
                                      [this](std::uint32_t id) { return id != absent && isLive(texts[id].live); });
    if (lookedUp.empty() && keysLive) return;
    constexpr std::size_t filterWords = 1024;  // 65536 bits
    std::vector<std::uint64_t> filter(filterWords);
    const auto add = [&filter](std::uint64_t h) { filter[(h >> 6) % filterWords] |= std::uint64_t{1} << (h & 63); };
    const auto holds = [&filter](std::uint64_t h) {
      return (filter[(h >> 6) % filterWords] & (std::uint64_t{1} << (h & 63))) != 0;
    };
    for (const auto name : keyNames) add(textHash(name));
    for (const std::uint32_t i : lookedUp) {
      const EntryView& entry = entries[i];
      const Own own = hashesOf(entry);
      add(own.path);
      add(own.inode);
      add(own.birth);
      add(own.date);
      add(valueHash(Kind::integer, static_cast<std::uint64_t>(entry.identity.device)));
      add(valueHash(Kind::integer, entry.user));
      if (entry.volume) add(textHash(*entry.volume));
    }
    fill(textSlots, textsFilled, texts, holds, lookedUp.size() * 2);
    fill(valueSlots, valuesFilled, values, holds, lookedUp.size() * 5);
  }

  // A table of the live records whose hashes pass, with room for some more.
  template <typename Record, typename Passes>
  void fill(std::vector<Slot>& slots, std::size_t& filled, const std::vector<Record>& records, Passes passes,
            std::size_t more) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!isLive(records[i].live) || !passes(lowHashOf(records[i]))) continue;
      found.emplace_back(hashOf(records[i]), static_cast<std::uint32_t>(i));
    }
    slots.assign(std::bit_ceil(std::max<std::size_t>(1024, 2 * (found.size() + more + 16))), Slot{});
    const std::size_t mask = slots.size() - 1;
    for (const auto& [hash, i] : found) {
      std::size_t at = hash & mask;
      while (slots[at].plusOne != 0) at = (at + 1) & mask;
      slots[at] = Slot{static_cast<std::uint32_t>(hash >> 32), i + 1};
    }
    filled = found.size();
  }

  // After a write that succeeded. Records this file did not number are never read again:
  // once they are many, or the records' memory much larger than they are, only those it
  // numbered are kept, renumbered in their order. The memory of what the next file
  // makes anew is given back.
  void finish(std::uint64_t mark) {
    const auto loose = [](const auto& records) {
      return records.capacity() > records.size() + records.size() / 8 + 64;
    };
    if (texts.size() + values.size() > live + live / 8 + 1024 || loose(texts) || loose(values)) {
      const auto textPlaces = compact(texts, textNumbers);
      const auto valuePlaces = compact(values, valueNumbers);
      for (auto& r : refs) {
        r.path = textPlaces[r.path];
        if (r.volume != absent) r.volume = textPlaces[r.volume];
        r.device = valuePlaces[r.device];
        r.inode = valuePlaces[r.inode];
        r.birth = valuePlaces[r.birth];
        r.user = valuePlaces[r.user];
        r.date = valuePlaces[r.date];
      }
      for (auto& k : keys) k = k != absent ? textPlaces[k] : absent;
    }
    lastRefs = std::move(refs);
    lastLive = live;
    lastMark = mark;
    release();
  }

  // After a write that failed: nothing is kept.
  void abandon() {
    giveBack(texts);
    giveBack(values);
    giveBack(lastRefs);
    keys.fill(absent);
    lastMark = 0;
    release();
  }

  // Drops what a file makes anew; the next one that needs the tables builds them.
  void release() {
    giveBack(refs);
    giveBack(containers);
    giveBack(textNumbers);
    giveBack(valueNumbers);
    giveBack(textSlots);
    giveBack(valueSlots);
    textsFilled = 0;
    valuesFilled = 0;
  }

  // Assigning {} would only clear: the memory stays.
  template <typename T>
  static void giveBack(std::vector<T>& memory) {
    std::vector<T>().swap(memory);
  }

  // Keeps the records this file numbered, in their order, in memory of about their size;
  // the new place of each record (absent for one dropped), by its old place.
  template <typename Record>
  static std::vector<std::uint32_t> compact(std::vector<Record>& records, std::vector<Number>& numbers) {
    numbers.resize(records.size(), absent);
    std::vector<std::uint32_t> places(records.size(), absent);
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (numbers[i] == absent) continue;
      places[i] = kept;
      records[kept++] = records[i];
    }
    records.resize(kept);
    // A vector grown by doubling may hold up to twice what it needs.
    if (records.capacity() > kept + kept / 8 + 64) {
      std::vector<Record> tight;
      tight.reserve(kept + kept / 16 + 32);
      tight.assign(records.begin(), records.end());
      records.swap(tight);
    }
    return places;
  }

  // Every record dropped; the tables are made for the values sharedOf finds. Memory kept
  // from the last file is cleared, not given back.
  void restart(std::size_t entryCount) {
    texts.clear();
    values.clear();
    lastRefs.clear();
    keys.fill(absent);
    turn = 1;
    // Room for a file of a little more than this many entries: a text and three numbers of
    // each entry's own, tables at most half full.
    texts.reserve(entryCount + entryCount / 16 + 32);
    values.reserve(3 * entryCount + entryCount / 8 + 32);
    textNumbers.reserve(texts.capacity());
    valueNumbers.reserve(values.capacity());
    textsFilled = 0;
    valuesFilled = 0;
  }

  // Numbers the entry's objects in the order the tree writer visits them. The keys come
  // up in the first entries only (the volume's in the first with a volume).
  void numberEntry(const Refs& r, Containers& c) {
    c.dictionary = objectCount++;
    if (keysPending) {
      numberText(key(pathKey));
      numberText(key(identityKey));
      if (r.volume != absent) numberText(key(volumeKey));
      numberText(key(userKey));
      numberText(key(dateKey));
    }
    numberText(r.path);
    c.identity = objectCount++;
    if (keysPending) {
      numberText(key(deviceKey));
      numberText(key(inodeKey));
      numberText(key(birthKey));
      keysPending = std::any_of(keys.begin(), keys.end(),
                                [this](std::uint32_t id) { return id == absent || textNumbers[id] == absent; });
    }
    numberValue(r.device);
    numberValue(r.inode);
    numberValue(r.birth);
    if (r.volume != absent) numberText(r.volume);
    numberValue(r.user);
    numberValue(r.date);
  }

  // An entry of the last file finds its records through that file's references, when
  // every field is still what that file held: texts viewing the very same bytes (which
  // the caller keeps unchanged), numbers with the same bits.
  bool sameAsBefore(const EntryView& entry, const Refs& before, Refs& r) const {
    const auto sameText = [this](std::uint32_t id, std::string_view text) {
      const Text& t = texts[id];
      return isLive(t.live) && t.view.data() == text.data() && t.view.size() == text.size();
    };
    const auto sameValue = [this](std::uint32_t id, Kind kind, std::uint64_t bits) {
      return values[id].bits == bits && values[id].kind == kind;
    };
    if (!sameText(before.path, entry.path) || (before.volume != absent) != entry.volume.has_value() ||
        (entry.volume && !sameText(before.volume, *entry.volume)) ||
        !sameValue(before.device, Kind::integer, static_cast<std::uint64_t>(entry.identity.device)) ||
        !sameValue(before.inode, kindOf(entry.identity.inode), entry.identity.inode) ||
        !sameValue(before.birth, Kind::integer, static_cast<std::uint64_t>(entry.identity.birth)) ||
        !sameValue(before.user, Kind::integer, entry.user) ||
        !sameValue(before.date, Kind::date, std::bit_cast<std::uint64_t>(entry.date.secondsSinceReferenceDate))) {
      return false;
    }
    r = before;
    return true;
  }

  // Whether a record numbered in that turn may still be read: numbered by this turn or
  // the last, or added by this one.
  bool isLive(std::uint32_t recordTurn) const { return recordTurn == turn || recordTurn + 1 == turn; }

  // Gives the record the next number, unless this file numbered it already.
  template <typename Record>
  bool numberOnce(std::vector<Record>& records, std::vector<Number>& numbers, std::uint32_t id) {
    if (id >= numbers.size()) numbers.resize(records.size(), absent);  // added in this turn
    if (numbers[id] != absent) return false;
    records[id].live = turn;
    numbers[id] = objectCount++;
    ++live;
    return true;
  }

  void numberText(std::uint32_t id) {
    if (!numberOnce(texts, textNumbers, id)) return;
    const Text& t = texts[id];
    if (t.ascii) {
      scalarBytes += Encoding::asciiSize(t.view.size());
    } else {
      scalarBytes += Encoding::utf16Size(t.units);
      convertedBytes += t.view.size();
    }
  }

  void numberValue(std::uint32_t id) {
    if (!numberOnce(values, valueNumbers, id)) return;
    const Value& v = values[id];
    switch (v.kind) {
      case Kind::integer: scalarBytes += Encoding::integerSize(v.bits); break;
      case Kind::bigInteger: scalarBytes += Encoding::bigIntegerSize; break;
      case Kind::date: scalarBytes += Encoding::doubleSize; break;
    }
  }

  std::uint32_t key(Key k) {
    if (keys[k] == absent || !isLive(texts[keys[k]].live)) keys[k] = findText(keyNames[k], textHash(keyNames[k]));
    return keys[k];
  }

  // The number of a value equal to the last one of its field: the devices, volumes and
  // users that repeat skip the tables.
  template <typename T>
  struct Last {
    std::optional<T> value;
    std::uint32_t found = 0;
  };
  template <typename T, typename Find>
  std::uint32_t repeated(Last<T>& last, const T& value, Find find) {
    if (last.value != value) {
      last.value = value;
      last.found = find(value);
    }
    return last.found;
  }

  // Eight bytes at a time: paths are long, and hashing them was a good part of the numbering.
  static std::uint64_t textHash(std::string_view text) {
    std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 32;
    }
    // The bytes left: the last eight, some hashed already, in one load, as a copy of just
    // the few left was a call of its own for every path.
    std::uint64_t tail = 0;
    if (i < text.size() && text.size() >= 8) {
      std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else {
      for (; i < text.size(); ++i) tail = tail << 8 | static_cast<unsigned char>(text[i]);
    }
    return mixed(h ^ tail);
  }
  static std::uint64_t valueHash(Kind kind, std::uint64_t bits) {
    return mixed(bits ^ (static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ULL));
  }
  static Kind kindOf(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Kind::bigInteger
                                                                                         : Kind::integer;
  }

  // The hashes of an entry's own values, their slots (or, for a file numbered anew, their
  // bits of the filter) fetched into the cache; none for an entry that will most likely
  // find its records through the last file.
  struct Own {
    bool known = false;
    std::uint64_t path = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    std::uint64_t date = 0;
  };
  static Own hashesOf(const EntryView& entry) { return hashesOf(entry, textHash(entry.path)); }
  static Own hashesOf(const EntryView& entry, std::uint64_t path) {
    return Own{true, path, valueHash(kindOf(entry.identity.inode), entry.identity.inode),
               valueHash(Kind::integer, static_cast<std::uint64_t>(entry.identity.birth)),
               valueHash(Kind::date, std::bit_cast<std::uint64_t>(entry.date.secondsSinceReferenceDate))};
  }
  Own ownOf(const EntryView& entry, std::size_t i, bool continuing, const Shared& shared) const {
    if (!continuing) {
      // Without a last file, what each value looks up first is its bit of the filter.
      const Own own = hashesOf(entry, shared.paths[i]);
      for (const std::uint64_t hash : {own.path, own.inode, own.birth, own.date}) {
        __builtin_prefetch(shared.wordOf(hash));
      }
      return own;
    }
    if (entry.origin < lastRefs.size()) return {};
    const Own own = hashesOf(entry);
    if (textSlots.empty() || valueSlots.empty()) return own;  // released: made by the first lookup
    __builtin_prefetch(&textSlots[own.path & (textSlots.size() - 1)]);
    const std::size_t mask = valueSlots.size() - 1;
    __builtin_prefetch(&valueSlots[own.inode & mask]);
    __builtin_prefetch(&valueSlots[own.birth & mask]);
    __builtin_prefetch(&valueSlots[own.date & mask]);
    return own;
  }

  // The record of a text equal to this one that may be read, added when there is none.
  std::uint32_t findText(std::string_view text, std::uint64_t hash) {
    return find(
        textSlots, textsFilled, texts, hash,
        [&](const Text& found) { return isLive(found.live) && found.view == text; },
        [&] { return makeText(text, hash); });
  }

  // A record for a text no record is equal to.
  Text makeText(std::string_view text, std::uint64_t hash) {
    Text added{text, 0, turn, static_cast<std::uint32_t>(hash), Encoding::isAscii(text)};
    if (!added.ascii) {
      const auto units = Encoding::utf16Length(text);
      if (!units && !error) error = PropertyListError{"string is not valid UTF-8"};
      added.units = static_cast<std::uint32_t>(units.value_or(0));
    }
    return added;
  }

  // Adds a record no table leads to: one for a value equal to no other of the file.
  template <typename Record>
  static std::uint32_t add(std::vector<Record>& records, const Record& record) {
    records.push_back(record);
    return static_cast<std::uint32_t>(records.size() - 1);
  }

  // The record of an equal number, added when there is none. Numbers are compared by
  // their bits, never through a view, so even a record no file holds now may be found.
  std::uint32_t findValue(Kind kind, std::uint64_t bits, std::uint64_t hash) {
    return find(
        valueSlots, valuesFilled, values, hash,
        [&](const Value& found) { return found.bits == bits && found.kind == kind; },
        [&] {
          return Value{bits, turn, kind};
        });
  }

  // The index of the first record the table leads to by hash that matches, or of one
  // made and added when none does.
  template <typename Record, typename Matches, typename Make>
  std::uint32_t find(std::vector<Slot>& slots, std::size_t& filled, std::vector<Record>& records, std::uint64_t hash,
                     Matches matches, Make make) {
    if (2 * (filled + 1) > slots.size()) grow(slots, filled, records);  // or made, when released
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash & mask;
    for (; slots[at].plusOne != 0; at = (at + 1) & mask) {
      if (slots[at].check == check && matches(records[slots[at].plusOne - 1])) return slots[at].plusOne - 1;
    }
    records.push_back(make());
    slots[at] = Slot{check, static_cast<std::uint32_t>(records.size())};
    ++filled;
    return static_cast<std::uint32_t>(records.size() - 1);
  }

  static std::uint64_t hashOf(const Text& text) { return textHash(text.view); }
  // Without hashing a text again: a full ledger's paths are most of what its records hold.
  static std::uint64_t lowHashOf(const Text& text) { return text.low; }
  static std::uint64_t lowHashOf(const Value& value) { return hashOf(value) & 0xFFFFFFFFU; }
  static std::uint64_t hashOf(const Value& value) { return valueHash(value.kind, value.bits); }

  // Twice the slots (or, for a table released, room for twice the records), holding every
  // record that may still be found.
  template <typename Record>
  void grow(std::vector<Slot>& slots, std::size_t& filled, const std::vector<Record>& records) {
    slots.assign(std::max(slots.size() * 2, std::bit_ceil(std::max<std::size_t>(1024, 4 * (records.size() + 1)))),
                 Slot{});
    filled = 0;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!isLive(records[i].live)) continue;
      const std::uint64_t hash = hashOf(records[i]);
      std::size_t at = hash & mask;
      while (slots[at].plusOne != 0) at = (at + 1) & mask;
      slots[at] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i + 1)};
      ++filled;
    }
  }
};

namespace {

// ---- The second pass: the bytes ----

// Writes the objects in the order the first pass numbered them: an object is written
// where its number comes up for the first time, and a text's record then views it there.
// The width of references is fixed for each instance: a full ledger's bytes are mostly
// references.
template <std::size_t referenceWidth_>
class ByteWriter {
 public:
  ByteWriter(Writer::Scratch& scratch, std::uint8_t* start, std::size_t tableOffset, std::size_t offsetWidth,
             std::string& converted)
      : s_(scratch),
        start_(start),
        out_(start),
        table_(start + tableOffset),
        offsetWidth_(offsetWidth),
        converted_(converted) {
    for (std::size_t k = 0; k < keyCount; ++k) {
      keyNumbers_[k] = s_.keys[k] != absent ? s_.textNumbers[s_.keys[k]] : absent;
    }
  }

  // Every object, the offset table and the trailer.
  void run(std::size_t entryCount, std::size_t tableOffset) {
    using namespace platform::BinaryPropertyListFormat;
    out_ = std::copy(header.begin(), header.end(), out_);
    begin();
    out_ = Encoding::putMarker(out_, markerArray, entryCount);
    for (const auto& c : s_.containers) reference(c.dictionary);
    for (std::size_t i = 0; i < s_.refs.size(); ++i) entry(s_.refs[i], s_.containers[i].identity);
    Encoding::putTrailer(table_, offsetWidth_, referenceWidth_, s_.objectCount, tableOffset);
  }

 private:
  using Refs = Writer::Scratch::Refs;
  using Kind = Writer::Scratch::Kind;

  // The object numbered next starts here.
  void begin() {
    table_ = Encoding::putBigEndian(table_, static_cast<std::uint64_t>(out_ - start_), offsetWidth_);
    ++next_;
  }
  void reference(Number number) { out_ = Encoding::putBigEndian(out_, number, referenceWidth_); }
  Number textNumber(std::uint32_t id) const { return s_.textNumbers[id]; }
  Number valueNumber(std::uint32_t id) const { return s_.valueNumbers[id]; }

  void entry(const Refs& r, Number identity) {
    using namespace platform::BinaryPropertyListFormat;
    const auto& keys = s_.keys;
    const auto& k = keyNumbers_;
    begin();
    const bool hasVolume = r.volume != absent;
    out_ = Encoding::putMarker(out_, markerDictionary, hasVolume ? 5 : 4);
    reference(k[pathKey]);
    reference(k[identityKey]);
    if (hasVolume) reference(k[volumeKey]);
    reference(k[userKey]);
    reference(k[dateKey]);
    reference(textNumber(r.path));
    reference(identity);
    if (hasVolume) reference(textNumber(r.volume));
    reference(valueNumber(r.user));
    reference(valueNumber(r.date));
    // The keys are written in the first entries only.
    if (k[pathKey] == next_) writeText(keys[pathKey]);
    if (k[identityKey] == next_) writeText(keys[identityKey]);
    if (hasVolume && k[volumeKey] == next_) writeText(keys[volumeKey]);
    if (k[userKey] == next_) writeText(keys[userKey]);
    if (k[dateKey] == next_) writeText(keys[dateKey]);
    text(r.path);

    begin();
    out_ = Encoding::putMarker(out_, markerDictionary, 3);
    reference(k[deviceKey]);
    reference(k[inodeKey]);
    reference(k[birthKey]);
    reference(valueNumber(r.device));
    reference(valueNumber(r.inode));
    reference(valueNumber(r.birth));
    if (k[deviceKey] == next_) writeText(keys[deviceKey]);
    if (k[inodeKey] == next_) writeText(keys[inodeKey]);
    if (k[birthKey] == next_) writeText(keys[birthKey]);
    value(r.device);
    value(r.inode);
    value(r.birth);
    if (hasVolume) text(r.volume);
    value(r.user);
    value(r.date);
  }

  void text(std::uint32_t id) {
    if (textNumber(id) == next_) writeText(id);
  }

  // A text where its number first comes up; its record views it in the contents from then on.
  void writeText(std::uint32_t id) {
    Writer::Scratch::Text& t = s_.texts[id];
    begin();
    if (t.ascii) {
      out_ = Encoding::putAscii(out_, t.view);
      t.view = std::string_view(reinterpret_cast<const char*>(out_) - t.view.size(), t.view.size());
      return;
    }
    out_ = Encoding::putUtf16(out_, t.view, t.units);
    // Reserved whole up front: the views into it stay valid.
    const std::size_t at = converted_.size();
    converted_.append(t.view);
    t.view = std::string_view(converted_).substr(at);
  }

  void value(std::uint32_t id) {
    if (valueNumber(id) == next_) writeValue(s_.values[id]);
  }

  void writeValue(const Writer::Scratch::Value& v) {
    begin();
    switch (v.kind) {
      case Kind::integer: out_ = Encoding::putInteger(out_, v.bits); break;
      case Kind::bigInteger: out_ = Encoding::putBigInteger(out_, v.bits); break;
      case Kind::date: out_ = Encoding::putDouble(out_, platform::BinaryPropertyListFormat::markerDate, v.bits); break;
    }
  }

  Writer::Scratch& s_;
  std::uint8_t* const start_;
  std::uint8_t* out_;
  std::uint8_t* table_;
  const std::size_t offsetWidth_;
  std::string& converted_;
  Number next_ = 0;
  std::array<Number, keyCount> keyNumbers_{};  // a key not in this file: a number none has
};

}  // namespace

Writer::Writer() : scratch_(std::make_unique<Scratch>()) {}
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

std::expected<Contents, PropertyListError> Writer::write(std::vector<EntryView> entries,
                                                         std::vector<std::uint8_t> into, const Contents* from) {
  Scratch& s = *scratch_;
  if (auto numbered = s.number(entries, from != nullptr ? from->mark_ : 0); !numbered) {
    s.abandon();
    return std::unexpected(std::move(numbered.error()));
  }

  const std::size_t referenceWidth = Encoding::widthFor(s.objectCount);
  std::size_t containerBytes = Encoding::markerSize(entries.size()) + entries.size() * referenceWidth;
  for (const auto& entry : entries) {
    // Each entry: its dictionary of four or five keys, and its identity's of three.
    containerBytes += 1 + 2 * (entry.volume ? 5 : 4) * referenceWidth + 1 + 6 * referenceWidth;
  }
  const std::size_t tableOffset = platform::BinaryPropertyListFormat::header.size() + s.scalarBytes + containerBytes;
  const std::size_t offsetWidth = Encoding::widthFor(tableOffset);
  // Memory handed in that is large enough is written over as it is, never cleared nor
  // copied; new memory gets room for a file a little larger, as the next one often is.
  const std::size_t size = tableOffset + s.objectCount * offsetWidth + platform::BinaryPropertyListFormat::trailerSize;
  if (into.capacity() < size) {
    into = {};
    into.reserve(size + size / 16);
  }
  into.resize(size);

  Contents contents;
  std::string* converted = nullptr;
  if (s.convertedBytes > 0) {
    converted = &contents.texts_.emplace_back();
    converted->reserve(s.convertedBytes);
  }
  std::string none;
  std::string& texts = converted != nullptr ? *converted : none;
  switch (referenceWidth) {
    case 1: ByteWriter<1>(s, into.data(), tableOffset, offsetWidth, texts).run(entries.size(), tableOffset); break;
    case 2: ByteWriter<2>(s, into.data(), tableOffset, offsetWidth, texts).run(entries.size(), tableOffset); break;
    case 4: ByteWriter<4>(s, into.data(), tableOffset, offsetWidth, texts).run(entries.size(), tableOffset); break;
    default: ByteWriter<8>(s, into.data(), tableOffset, offsetWidth, texts).run(entries.size(), tableOffset); break;
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Scratch::Refs& r = s.refs[i];
    entries[i].path = s.texts[r.path].view;
    // Assigned, never made as a temporary and copied: that stalled on every entry.
    if (r.volume != absent) {
      entries[i].volume = s.texts[r.volume].view;
    } else {
      entries[i].volume.reset();
    }
    entries[i].origin = static_cast<std::uint32_t>(i);
  }
  contents.mark_ = newMark();
  s.finish(contents.mark_);
  contents.bytes_ = std::move(into);
  contents.entries_ = std::move(entries);
  return contents;
}

bool Writer::wroteLast(const Contents& contents) const {
  return contents.mark_ != 0 && contents.mark_ == scratch_->lastMark;
}

bool Writer::restoreEntries(Contents& contents, std::vector<EntryView> memory) const {
  if (!wroteLast(contents)) return false;
  const Scratch& s = *scratch_;
  contents.entries_ = std::move(memory);
  contents.entries_.clear();
  // Room for the entries a request adds, as a read leaves.
  contents.entries_.reserve(s.lastRefs.size() + s.lastRefs.size() / 64 + 16);
  for (std::size_t i = 0; i < s.lastRefs.size(); ++i) {
    const Scratch::Refs& r = s.lastRefs[i];
    const auto integer = [&s](std::uint32_t id) { return static_cast<std::int64_t>(s.values[id].bits); };
    contents.entries_.push_back(EntryView{s.texts[r.path].view,
                                          ItemIdentity{integer(r.device), s.values[r.inode].bits, integer(r.birth)},
                                          r.volume != absent ? std::optional(s.texts[r.volume].view) : std::nullopt,
                                          static_cast<std::uint32_t>(s.values[r.user].bits),
                                          {std::bit_cast<double>(s.values[r.date].bits)},
                                          static_cast<std::uint32_t>(i)});
  }
  return true;
}

void Writer::clear() { scratch_->abandon(); }

std::expected<std::vector<std::uint8_t>, PropertyListError> encode(std::span<const EntryView> entries) {
  auto written = Writer().write(std::vector<EntryView>(entries.begin(), entries.end()));
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written).releaseBytes();
}

std::expected<std::vector<std::uint8_t>, PropertyListError> encode(std::span<const Entry> entries) {
  std::vector<EntryView> views;
  views.reserve(entries.size());
  for (const auto& entry : entries) views.push_back(EntryView::of(entry));
  return encode(views);
}

}  // namespace vantle::LedgerFile
