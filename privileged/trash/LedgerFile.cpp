#include "privileged/trash/LedgerFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/BinaryPropertyListEncoding.h"
#include "platform/plist/BinaryPropertyListFormat.h"
#include "platform/plist/BinaryPropertyListObjects.h"
#include "platform/plist/PropertyListReader.h"

namespace vantle::LedgerFile {

using Entry = HelperLedger::Entry;
using platform::BinaryPropertyListObjects;
using platform::PropertyList;
using platform::PropertyListError;

bool sameItem(const ItemIdentity& a, std::optional<std::string_view> aVolume, const ItemIdentity& b,
              std::optional<std::string_view> bVolume) {
  if (a.inode != b.inode || a.birth != b.birth) return false;
  if (aVolume && bVolume) return *aVolume == *bVolume;
  return a.device == b.device;
}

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
constexpr std::array<std::string_view, keyCount> keyNames = {"path", "identity", "volume", "user",
                                                             "date", "device", "inode",    "birth"};

constexpr std::uint32_t noText = std::numeric_limits<std::uint32_t>::max();

std::uint64_t mixed(std::uint64_t h) {
  // The finalizer of splitmix64: every input bit reaches the bits a table uses.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

}  // namespace

struct Writer::Scratch {
  // One distinct text of the file.
  struct Text {
    std::string_view source;  // what the entries gave, valid while they are written
    std::string_view kept;    // the same text in the contents made, once it is written
    std::size_t units = 0;    // UTF-16 units, when not ASCII
    Number number = 0;
    bool ascii = true;
  };
  // The table of texts: a text's index plus one (0: free), and some bits of its hash.
  struct TextSlot {
    std::uint32_t check = 0;
    std::uint32_t plusOne = 0;
  };
  // Integers in the signed range, unsigned ones above it and dates are told apart by kind,
  // then by their bits.
  enum class Kind : std::uint8_t { integer, bigInteger, date };
  struct NumberValue {
    std::uint64_t bits = 0;
    Number number = 0;
    Kind kind = Kind::integer;
  };
  // The table of numbers: a value's index plus one (0: free), and some bits of its hash.
  // Small slots keep the table of a full ledger within the processor's nearer caches.
  struct NumberSlot {
    std::uint32_t check = 0;
    std::uint32_t plusOne = 0;
  };
  // What one entry refers to, as the first pass numbered it.
  struct Refs {
    Number dictionary = 0;
    Number identity = 0;
    Number device = 0;
    Number inode = 0;
    Number birth = 0;
    Number user = 0;
    Number date = 0;
    std::uint32_t path = 0;         // a text
    std::uint32_t volume = noText;  // a text, when the entry has a volume
  };

  std::vector<Text> texts;
  std::vector<TextSlot> textSlots;
  std::vector<NumberValue> numbers;
  std::vector<NumberSlot> numberSlots;
  std::vector<Refs> refs;
  std::array<std::uint32_t, keyCount> keys{};

  // Filled by number.
  Number objectCount = 0;
  std::size_t scalarBytes = 0;    // every object but the containers
  std::size_t convertedBytes = 0;  // the UTF-8 of the texts written as UTF-16
  std::optional<PropertyListError> error;

  // ---- The first pass: numbering ----

  std::expected<void, PropertyListError> number(std::span<const EntryView> entries) {
    if (entries.size() > (std::numeric_limits<Number>::max() - 2 * keyCount) / 20) return failure("too many objects");
    texts.clear();
    numbers.clear();
    objectCount = 0;
    scalarBytes = 0;
    convertedBytes = 0;
    error.reset();
    keys.fill(noText);
    // Tables at most half full for most ledgers (a text and three numbers of each entry's
    // own), grown when not. Memory kept from the last file is cleared, not given back.
    clear(textSlots, std::bit_ceil(std::max<std::size_t>(1024, 2 * entries.size() + 16)));
    clear(numberSlots, std::bit_ceil(std::max<std::size_t>(1024, 6 * entries.size() + 16)));
    refs.resize(entries.size());

    ++objectCount;  // the root
    Last<std::int64_t> device;
    Last<std::string_view> volume;
    Last<std::uint32_t> user;
    // The places of the entries' own values in the tables are worked out a few entries
    // ahead and brought into the cache while the entries before them are numbered: the
    // tables of a full ledger are larger than the nearer caches, and looking the values
    // up one after another would wait for memory at each.
    constexpr std::size_t ahead = 4;
    std::array<Own, ahead> owns;
    for (std::size_t i = 0; i < std::min(ahead, entries.size()); ++i) owns[i] = ownOf(entries[i]);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Own own = owns[i % ahead];
      if (i + ahead < entries.size()) owns[i % ahead] = ownOf(entries[i + ahead]);
      const EntryView& entry = entries[i];
      Refs& r = refs[i];
      r.dictionary = objectCount++;
      key(pathKey);
      key(identityKey);
      if (entry.volume) key(volumeKey);
      key(userKey);
      key(dateKey);
      r.path = text(entry.path, own.path);
      r.identity = objectCount++;
      key(deviceKey);
      key(inodeKey);
      key(birthKey);
      r.device = repeated(device, entry.identity.device, [this](std::int64_t value) {
        return integer(static_cast<std::uint64_t>(value));
      });
      r.inode = numberOf(kindOf(entry.identity.inode), entry.identity.inode, own.inode);
      r.birth = numberOf(Kind::integer, static_cast<std::uint64_t>(entry.identity.birth), own.birth);
      r.volume = entry.volume ? repeated(volume, *entry.volume, [this](std::string_view value) {
        return text(value, textHash(value));
      })
                              : noText;
      r.user = repeated(user, entry.user, [this](std::uint32_t value) { return integer(value); });
      r.date = date(entry.date.secondsSinceReferenceDate, own.date);
    }
    if (error) return std::unexpected(std::move(*error));
    return {};
  }

  template <typename Slot>
  static void clear(std::vector<Slot>& slots, std::size_t wanted) {
    // Never more than four times what is wanted: a table once grown for a larger file
    // would otherwise be cleared whole for every small one.
    const std::size_t size = slots.size() >= wanted && slots.size() <= 4 * wanted ? slots.size() : wanted;
    slots.assign(size, Slot{});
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

  void key(Key k) {
    if (keys[k] == noText) keys[k] = text(keyNames[k], textHash(keyNames[k]));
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
    std::uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    return mixed(h ^ tail);
  }
  static std::uint64_t numberHash(Kind kind, std::uint64_t bits) {
    return mixed(bits ^ (static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ULL));
  }

  // The hashes of an entry's own values, their slots fetched into the cache.
  struct Own {
    std::uint64_t path = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    std::uint64_t date = 0;
  };
  Own ownOf(const EntryView& entry) const {
    const Own own{textHash(entry.path), numberHash(kindOf(entry.identity.inode), entry.identity.inode),
                  numberHash(Kind::integer, static_cast<std::uint64_t>(entry.identity.birth)),
                  numberHash(Kind::date, std::bit_cast<std::uint64_t>(entry.date.secondsSinceReferenceDate))};
    __builtin_prefetch(&textSlots[own.path & (textSlots.size() - 1)]);
    const std::size_t mask = numberSlots.size() - 1;
    __builtin_prefetch(&numberSlots[own.inode & mask]);
    __builtin_prefetch(&numberSlots[own.birth & mask]);
    __builtin_prefetch(&numberSlots[own.date & mask]);
    return own;
  }

  // The index of a text equal to this one, added when there is none.
  std::uint32_t text(std::string_view value, std::uint64_t hash) {
    if (2 * (texts.size() + 1) > textSlots.size()) growTexts();
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = textSlots.size() - 1;
    std::size_t at = hash & mask;
    for (; textSlots[at].plusOne != 0; at = (at + 1) & mask) {
      if (textSlots[at].check == check && texts[textSlots[at].plusOne - 1].source == value) {
        return textSlots[at].plusOne - 1;
      }
    }
    Text added{value, {}, 0, objectCount++, Encoding::isAscii(value)};
    if (added.ascii) {
      scalarBytes += Encoding::asciiSize(value.size());
    } else if (const auto units = Encoding::utf16Length(value)) {
      added.units = *units;
      scalarBytes += Encoding::utf16Size(*units);
      convertedBytes += value.size();
    } else if (!error) {
      error = PropertyListError{"string is not valid UTF-8"};
    }
    texts.push_back(added);
    textSlots[at] = TextSlot{check, static_cast<std::uint32_t>(texts.size())};
    return static_cast<std::uint32_t>(texts.size() - 1);
  }

  void growTexts() {
    textSlots.assign(textSlots.size() * 2, TextSlot{});
    const std::size_t mask = textSlots.size() - 1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::uint64_t hash = textHash(texts[i].source);
      std::size_t at = hash & mask;
      while (textSlots[at].plusOne != 0) at = (at + 1) & mask;
      textSlots[at] = TextSlot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i + 1)};
    }
  }

  static Kind kindOf(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? Kind::bigInteger
                                                                                         : Kind::integer;
  }
  Number integer(std::uint64_t bits) { return numberOf(Kind::integer, bits, numberHash(Kind::integer, bits)); }
  Number date(double seconds, std::uint64_t hash) {
    // A reader refuses a date that is not finite, so the file could never be read back.
    if (!std::isfinite(seconds) && !error) error = PropertyListError{"date is not a finite number of seconds"};
    return numberOf(Kind::date, std::bit_cast<std::uint64_t>(seconds), hash);
  }

  // The number of an equal value, added when there is none.
  Number numberOf(Kind kind, std::uint64_t bits, std::uint64_t hash) {
    if (2 * (numbers.size() + 1) > numberSlots.size()) growNumbers();
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = numberSlots.size() - 1;
    std::size_t at = hash & mask;
    for (; numberSlots[at].plusOne != 0; at = (at + 1) & mask) {
      if (numberSlots[at].check != check) continue;
      const NumberValue& found = numbers[numberSlots[at].plusOne - 1];
      if (found.bits == bits && found.kind == kind) return found.number;
    }
    const Number added = objectCount++;
    numbers.push_back(NumberValue{bits, added, kind});
    numberSlots[at] = NumberSlot{check, static_cast<std::uint32_t>(numbers.size())};
    switch (kind) {
      case Kind::integer: scalarBytes += Encoding::integerSize(bits); break;
      case Kind::bigInteger: scalarBytes += Encoding::bigIntegerSize; break;
      case Kind::date: scalarBytes += Encoding::doubleSize; break;
    }
    return added;
  }

  void growNumbers() {
    numberSlots.assign(numberSlots.size() * 2, NumberSlot{});
    const std::size_t mask = numberSlots.size() - 1;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::uint64_t hash = numberHash(numbers[i].kind, numbers[i].bits);
      std::size_t at = hash & mask;
      while (numberSlots[at].plusOne != 0) at = (at + 1) & mask;
      numberSlots[at] = NumberSlot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i + 1)};
    }
  }
};

namespace {

// ---- The second pass: the bytes ----

// Writes the objects in the order the first pass numbered them: an object is written
// where its number comes up for the first time. The width of references is fixed for
// each instance: a full ledger's bytes are mostly references.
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
        converted_(converted) {}

  // Every object, the offset table and the trailer; out gives where the table begins.
  void run(std::span<const EntryView> entries, std::size_t tableOffset) {
    using namespace platform::BinaryPropertyListFormat;
    out_ = std::copy(header.begin(), header.end(), out_);
    begin();
    out_ = Encoding::putMarker(out_, markerArray, entries.size());
    for (const auto& r : s_.refs) reference(r.dictionary);
    for (std::size_t i = 0; i < entries.size(); ++i) entry(entries[i], s_.refs[i]);
    std::uint8_t* out = std::fill_n(table_, 6, std::uint8_t{0});
    *out++ = static_cast<std::uint8_t>(offsetWidth_);
    *out++ = static_cast<std::uint8_t>(referenceWidth_);
    out = Encoding::putBigEndian(out, s_.objectCount, 8);
    out = Encoding::putBigEndian(out, 0, 8);
    Encoding::putBigEndian(out, tableOffset, 8);
  }

 private:
  using Refs = Writer::Scratch::Refs;

  // The object numbered next starts here.
  void begin() {
    table_ = Encoding::putBigEndian(table_, static_cast<std::uint64_t>(out_ - start_), offsetWidth_);
    ++next_;
  }
  void reference(Number number) { out_ = Encoding::putBigEndian(out_, number, referenceWidth_); }
  Number keyNumber(Key k) const { return s_.texts[s_.keys[k]].number; }

  void entry(const EntryView& entry, const Refs& r) {
    using namespace platform::BinaryPropertyListFormat;
    begin();
    const bool hasVolume = r.volume != noText;
    out_ = Encoding::putMarker(out_, markerDictionary, hasVolume ? 5 : 4);
    reference(keyNumber(pathKey));
    reference(keyNumber(identityKey));
    if (hasVolume) reference(keyNumber(volumeKey));
    reference(keyNumber(userKey));
    reference(keyNumber(dateKey));
    reference(s_.texts[r.path].number);
    reference(r.identity);
    if (hasVolume) reference(s_.texts[r.volume].number);
    reference(r.user);
    reference(r.date);
    text(s_.keys[pathKey]);
    text(s_.keys[identityKey]);
    if (hasVolume) text(s_.keys[volumeKey]);
    text(s_.keys[userKey]);
    text(s_.keys[dateKey]);
    text(r.path);

    begin();
    out_ = Encoding::putMarker(out_, markerDictionary, 3);
    reference(keyNumber(deviceKey));
    reference(keyNumber(inodeKey));
    reference(keyNumber(birthKey));
    reference(r.device);
    reference(r.inode);
    reference(r.birth);
    text(s_.keys[deviceKey]);
    text(s_.keys[inodeKey]);
    text(s_.keys[birthKey]);
    if (r.device == next_) {
      begin();
      out_ = Encoding::putInteger(out_, static_cast<std::uint64_t>(entry.identity.device));
    }
    if (r.inode == next_) {
      begin();
      const std::uint64_t inode = entry.identity.inode;
      out_ = Writer::Scratch::kindOf(inode) == Writer::Scratch::Kind::integer ? Encoding::putInteger(out_, inode)
                                                                              : Encoding::putBigInteger(out_, inode);
    }
    if (r.birth == next_) {
      begin();
      out_ = Encoding::putInteger(out_, static_cast<std::uint64_t>(entry.identity.birth));
    }
    if (hasVolume) text(r.volume);
    if (r.user == next_) {
      begin();
      out_ = Encoding::putInteger(out_, entry.user);
    }
    if (r.date == next_) {
      begin();
      out_ = Encoding::putDouble(out_, markerDate, std::bit_cast<std::uint64_t>(entry.date.secondsSinceReferenceDate));
    }
  }

  // A text where its number first comes up; the contents keep a view of it.
  void text(std::uint32_t index) {
    Writer::Scratch::Text& t = s_.texts[index];
    if (t.number != next_) return;
    begin();
    if (t.ascii) {
      out_ = Encoding::putAscii(out_, t.source);
      t.kept = std::string_view(reinterpret_cast<const char*>(out_) - t.source.size(), t.source.size());
      return;
    }
    out_ = Encoding::putUtf16(out_, t.source, t.units);
    // Reserved whole up front: the views into it stay valid.
    const std::size_t at = converted_.size();
    converted_.append(t.source);
    t.kept = std::string_view(converted_).substr(at);
  }

  Writer::Scratch& s_;
  std::uint8_t* const start_;
  std::uint8_t* out_;
  std::uint8_t* table_;
  const std::size_t offsetWidth_;
  std::string& converted_;
  Number next_ = 0;
};

}  // namespace

Writer::Writer() : scratch_(std::make_unique<Scratch>()) {}
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

std::expected<Contents, PropertyListError> Writer::write(std::vector<EntryView> entries,
                                                         std::vector<std::uint8_t> into) {
  Scratch& s = *scratch_;
  if (auto numbered = s.number(entries); !numbered) return std::unexpected(std::move(numbered.error()));

  const std::size_t referenceWidth = Encoding::widthFor(s.objectCount);
  std::size_t containerBytes = Encoding::markerSize(entries.size()) + entries.size() * referenceWidth;
  for (const auto& entry : entries) {
    // Each entry: its dictionary of four or five keys, and its identity's of three.
    containerBytes += 1 + 2 * (entry.volume ? 5 : 4) * referenceWidth + 1 + 6 * referenceWidth;
  }
  const std::size_t tableOffset = platform::BinaryPropertyListFormat::header.size() + s.scalarBytes + containerBytes;
  const std::size_t offsetWidth = Encoding::widthFor(tableOffset);
  // Memory handed in that is large enough is written over as it is, never cleared.
  into.resize(tableOffset + s.objectCount * offsetWidth + platform::BinaryPropertyListFormat::trailerSize);

  Contents contents;
  std::string* converted = nullptr;
  if (s.convertedBytes > 0) {
    converted = &contents.texts_.emplace_back();
    converted->reserve(s.convertedBytes);
  }
  std::string none;
  std::string& texts = converted != nullptr ? *converted : none;
  switch (referenceWidth) {
    case 1: ByteWriter<1>(s, into.data(), tableOffset, offsetWidth, texts).run(entries, tableOffset); break;
    case 2: ByteWriter<2>(s, into.data(), tableOffset, offsetWidth, texts).run(entries, tableOffset); break;
    case 4: ByteWriter<4>(s, into.data(), tableOffset, offsetWidth, texts).run(entries, tableOffset); break;
    default: ByteWriter<8>(s, into.data(), tableOffset, offsetWidth, texts).run(entries, tableOffset); break;
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Scratch::Refs& r = s.refs[i];
    entries[i].path = s.texts[r.path].kept;
    entries[i].volume = r.volume != noText ? std::optional(s.texts[r.volume].kept) : std::nullopt;
  }
  // The sources are the caller's; nothing kept may point at them.
  for (auto& text : s.texts) text.source = {};
  contents.bytes_ = std::move(into);
  contents.entries_ = std::move(entries);
  return contents;
}

namespace {

// ---- Reading -------------------------------------------------------------------------

// How reading the binary objects directly ended, when it gave no entries.
enum class Stop {
  notAList,     // not a property list holding an array: the tree reader says the same
  otherLayout,  // an element holds containers deeper than an entry's: left to the tree reader
};

class EntryReader {
 public:
  EntryReader(BinaryPropertyListObjects objects, std::deque<std::string>& texts)
      : objects_(std::move(objects)), texts_(texts) {}

  std::expected<std::vector<EntryView>, Stop> run() {
    const auto root = objects_.openValue(objects_.top());
    if (!root || !root->isContainer || root->isDictionary) return std::unexpected(Stop::notAList);
    std::vector<EntryView> entries;
    entries.reserve(root->refs.count);
    for (std::size_t i = 0; i < root->refs.count; ++i) {
      const auto element = objects_.openValue(objects_.reference(*root, i));
      if (!element) return std::unexpected(Stop::notAList);
      if (!element->isContainer) {
        // Not an entry, but read all the same: the tree reader refuses a file it cannot read.
        if (!objects_.readInPlace(element->offset)) return std::unexpected(Stop::notAList);
        continue;
      }
      if (!element->isDictionary) return std::unexpected(Stop::otherLayout);
      Fields fields;
      if (auto read = readElement(*element, fields); !read) return std::unexpected(read.error());
      if (auto entry = entryOf(fields)) entries.push_back(*entry);
    }
    return entries;
  }

 private:
  using Value = BinaryPropertyListObjects::Value;
  using Scalar = BinaryPropertyListObjects::Scalar;
  using Type = Scalar::Type;

  // The fields of one element as its keys gave them, the last value of a repeated key
  // kept, as the tree reader keeps it.
  struct Fields {
    std::optional<Scalar> path;
    std::optional<Scalar> volume;
    std::optional<Scalar> user;
    std::optional<Scalar> date;
    // The identity: absent, a dictionary (its three fields), or any other value.
    bool hasIdentity = false;
    bool identityIsDictionary = false;
    std::optional<Scalar> device;
    std::optional<Scalar> inode;
    std::optional<Scalar> birth;
  };

  static bool isText(const Scalar& scalar) { return scalar.type == Type::asciiText || scalar.type == Type::utf16Text; }

  // As PropertyList's int64() and uint64() read the value readScalar would make.
  static std::optional<std::int64_t> int64(const Scalar& scalar) {
    if (scalar.type != Type::integer) return std::nullopt;
    return static_cast<std::int64_t>(scalar.bits);
  }
  static std::optional<std::uint64_t> uint64(const Scalar& scalar) {
    if (scalar.type == Type::unsignedInteger) return scalar.bits;
    if (scalar.type == Type::integer && static_cast<std::int64_t>(scalar.bits) >= 0) return scalar.bits;
    return std::nullopt;
  }

  std::string_view textOf(const Scalar& scalar) {
    if (scalar.type == Type::asciiText) return objects_.asciiText(scalar);
    return texts_.emplace_back(objects_.text(scalar));
  }

  // Readable::decode on the fields instead of a dictionary.
  std::optional<EntryView> entryOf(const Fields& fields) {
    if (!fields.path || !isText(*fields.path) || !fields.hasIdentity || !fields.user || !fields.date) {
      return std::nullopt;
    }
    if (!fields.identityIsDictionary || !fields.device || !fields.inode || !fields.birth) return std::nullopt;
    const auto device = int64(*fields.device);
    const auto inode = uint64(*fields.inode);
    const auto birth = int64(*fields.birth);
    const auto user = uint64(*fields.user);
    if (!device || !inode || !birth || !user || fields.date->type != Type::date ||
        *user > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    if (fields.volume && !isText(*fields.volume)) return std::nullopt;
    EntryView entry{textOf(*fields.path), ItemIdentity{*device, *inode, *birth}, std::nullopt,
                    static_cast<std::uint32_t>(*user), {std::bit_cast<double>(fields.date->bits)}};
    if (fields.volume) entry.volume = textOf(*fields.volume);
    return entry;
  }

  std::expected<void, Stop> readElement(const Value& element, Fields& fields) {
    const std::size_t count = element.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(element, k), scratch_);
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(element, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      if (value->isContainer) {
        if (*key != "identity" || !value->isDictionary) return std::unexpected(Stop::otherLayout);
        fields.hasIdentity = true;
        fields.identityIsDictionary = true;
        fields.device.reset();
        fields.inode.reset();
        fields.birth.reset();
        if (auto read = readIdentity(*value, fields); !read) return read;
        continue;
      }
      const auto read = objects_.readInPlace(value->offset);
      if (!read) return std::unexpected(Stop::notAList);
      if (*key == "path") {
        fields.path = *read;
      } else if (*key == "identity") {
        fields.hasIdentity = true;
        fields.identityIsDictionary = false;
      } else if (*key == "volume") {
        fields.volume = *read;
      } else if (*key == "user") {
        fields.user = *read;
      } else if (*key == "date") {
        fields.date = *read;
      }
    }
    return {};
  }

  std::expected<void, Stop> readIdentity(const Value& identity, Fields& fields) {
    const std::size_t count = identity.refs.count;
    for (std::size_t k = 0; k < count; ++k) {
      const auto key = objects_.readKey(objects_.reference(identity, k), scratch_);
      if (!key) return std::unexpected(Stop::notAList);
      const auto value = objects_.openValue(objects_.reference(identity, count + k));
      if (!value) return std::unexpected(Stop::notAList);
      // A container here may even be an enclosing one: only the tree reader tells cycles.
      if (value->isContainer) return std::unexpected(Stop::otherLayout);
      const auto read = objects_.readInPlace(value->offset);
      if (!read) return std::unexpected(Stop::notAList);
      if (*key == "device") {
        fields.device = *read;
      } else if (*key == "inode") {
        fields.inode = *read;
      } else if (*key == "birth") {
        fields.birth = *read;
      }
    }
    return {};
  }

  BinaryPropertyListObjects objects_;
  std::deque<std::string>& texts_;
  std::string scratch_;  // a key that is not ASCII
};

}  // namespace

std::optional<Contents> Contents::read(std::vector<std::uint8_t> bytes) {
  Contents contents;
  contents.bytes_ = std::move(bytes);
  if (!platform::BinaryPropertyList::hasHeader(contents.bytes_)) {
    if (!contents.readTree()) return std::nullopt;
    return std::optional<Contents>(std::move(contents));
  }
  auto objects = BinaryPropertyListObjects::open(contents.bytes_);
  if (!objects) return std::nullopt;
  auto entries = EntryReader(std::move(*objects), contents.texts_).run();
  if (!entries) {
    if (entries.error() == Stop::notAList) return std::nullopt;
    contents.texts_.clear();
    if (!contents.readTree()) return std::nullopt;
    return std::optional<Contents>(std::move(contents));
  }
  contents.entries_ = std::move(*entries);
  return std::optional<Contents>(std::move(contents));
}

// Any property list, through the value tree; the texts of its entries are kept.
bool Contents::readTree() {
  auto value = platform::PropertyListReader::read(bytes_);
  if (!value || value->array() == nullptr) return false;
  entries_.reserve(value->array()->size());
  for (const auto& element : *value->array()) {
    auto readable = HelperLedger::Readable::decode(element);
    if (!readable.entry) continue;
    EntryView view = EntryView::of(*readable.entry);
    view.path = texts_.emplace_back(std::move(readable.entry->path));
    if (readable.entry->volume) view.volume = texts_.emplace_back(std::move(*readable.entry->volume));
    entries_.push_back(view);
  }
  return true;
}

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

std::optional<std::vector<Entry>> decode(std::span<const std::uint8_t> bytes) {
  const auto contents = Contents::read(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!contents) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(contents->entries().size());
  for (const auto& view : contents->entries()) entries.push_back(view.entry());
  return entries;
}

}  // namespace vantle::LedgerFile
