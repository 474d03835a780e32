/*
 * Turns XML text into a property-list value through expat's callbacks. An opening tag pushes a
 * frame for a container or selects the leaf whose text is then gathered. The closing tag converts
 * that text, or closes the frame, and passes the value to add, which puts it into the innermost
 * open frame or makes it the root. The first failure is kept in error_ and stops expat, after
 * which the element callbacks do nothing. The number, date and base64 helpers report malformed
 * text by returning nothing, which the parser turns into its error.
 */
#include "platform/plist/XmlPropertyList.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/BinaryPropertyList.h"
#include "platform/plist/PropertyListDictionaryBuilder.h"

namespace vantle::platform::XmlPropertyList {

namespace {

enum class Leaf { none, key, string, data, date, integer, real };

// Text made of whitespace alone gives an empty view, which the number and date parsers then
// refuse.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// A decimal or hexadecimal integer within the signed or unsigned 64-bit range.
struct ParsedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::optional<ParsedInteger> parseInteger(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix: a bare "0x" stays decimal and fails below at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Refuses a sign without digits and a second sign, as in "+-5" or "0x-5".
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // from_chars stops at the first character it cannot use, so "12a" reads as 12 and only the end
  // pointer shows the rest. A magnitude above 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative range reaches one further than the positive: -9223372036854775808 passes,
  // -9223372036854775809 does not.
  if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  // Minus zero becomes plain zero, so negative implies a magnitude of at least 1.
  return ParsedInteger{negative && magnitude != 0, magnitude};
}

std::optional<double> parseReal(std::string_view text) {
  text = trimmed(text);
  // from_chars takes a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: January of year 0 counts as year -1 and falls in era -1,
  // leaving yearOfEra at 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // The fraction gives the days in the months since March: 1 March is day 0, and 1 January, month
  // 10 in this count, is (153 * 10 + 2) / 5 = day 306.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 1970-01-01 the year is 1969, era 4, day 135080 of the era: 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z, always UTC, as property lists write dates. Whole seconds
// of years 0000 to 9999 are always finite, so no text gives a date the binary form refuses.
std::optional<PropertyList::Date> parseDate(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  // Takes digits only, so a sign or blank inside a field fails. It is given at most four
  // characters, so the value cannot overflow.
  const auto number = [](std::string_view digits) -> std::optional<unsigned> {
    unsigned value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  if (text.size() < 4) return std::nullopt;
  const auto year = number(text.substr(0, 4));
  unsigned fields[5] = {1, 1, 0, 0, 0};  // month, day, hour, minute, second
  constexpr char separators[5] = {'-', '-', 'T', ':', ':'};
  std::size_t at = 4;
  // Each round takes a separator and two digits. "2024-05Z" ends after one round and keeps the
  // defaults, day 1 at 00:00:00.
  for (std::size_t i = 0; i < 5 && at < text.size(); ++i) {
    if (text[at] != separators[i] || text.size() < at + 3) return std::nullopt;
    const auto value = number(text.substr(at + 1, 2));
    if (!value) return std::nullopt;
    fields[i] = *value;
    at += 3;
  }
  // Characters left over after the seconds, such as a fraction, are refused.
  if (!year || at != text.size()) return std::nullopt;
  const auto [month, day, hour, minute, second] = fields;
  constexpr unsigned monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. February is allowed 29 days here and leap
  // years are settled below; a leap second of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  const std::int64_t days = daysFromCivil(*year, month, day);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return PropertyList::Date{static_cast<double>(seconds) - PropertyList::Date::referenceDateSince1970};
}

// Collects six bits per character and writes a byte whenever eight are there. "TWE=" gives 77
// after the W, with 4 bits left, then 97 after the E, with 2 left; those last bits are dropped.
// Whitespace is skipped anywhere, and text without padding is accepted.
std::optional<PropertyList::Data> parseBase64(std::string_view text) {
  PropertyList::Data out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  bool padding = false;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') { padding = true; continue; }
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return std::nullopt;
    if (padding) return std::nullopt;  // nothing may follow the padding
    // Bits already written out stay in the buffer and are shifted off its top; the cast to a byte
    // below hides them until then.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character carries no whole byte
  return out;
}

// Holds the state of one document. Nothing is reset after a run, so each document needs a new
// Parser.
class Parser {
 public:
  Parser() : parser_(XML_ParserCreate(nullptr), XML_ParserFree) {}

  std::expected<PropertyList, PropertyListError> run(std::span<const std::uint8_t> bytes) {
    if (!parser_) return std::unexpected(PropertyListError{"cannot make an XML parser"});
    // The callbacks are static functions and reach this object through the user data, so it must
    // stay where it is while expat runs.
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &Parser::onStart, &Parser::onEnd);
    XML_SetCharacterDataHandler(parser_.get(), &Parser::onText);
    XML_SetEntityDeclHandler(parser_.get(), &Parser::onEntityDeclaration);
    // Under an external DTD expat skips an entity it has no declaration for, and the text
    // would read without it; skipping must fail the document instead.
    XML_SetSkippedEntityHandler(parser_.get(), &Parser::onSkippedEntity);
    XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // expat takes an int length; feed large inputs in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::size_t at = 0;
    // Runs at least once, so empty input still reaches expat as a final piece.
    do {
      const std::size_t length = std::min(piece, bytes.size() - at);
      const bool last = at + length == bytes.size();
      if (XML_Parse(parser_.get(), reinterpret_cast<const char*>(bytes.data() + at), static_cast<int>(length),
                    last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        // A message set by a callback is the real cause; expat itself would only report that
        // parsing was aborted.
        if (error_.empty()) {
          error_ = std::string("XML error: ") + XML_ErrorString(XML_GetErrorCode(parser_.get())) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(parser_.get()));
        }
        return std::unexpected(PropertyListError{error_});
      }
      at += length;
    } while (at < bytes.size());
    // Well-formed XML can still hold no value, as an empty plist element does.
    if (!root_) return std::unexpected(PropertyListError{"no property-list value"});
    return std::move(*root_);
  }

 private:
  // A container being read: an array's items, or a dictionary's keys and values.
  struct Frame {
    // Tells which of the two containers below is in use; the other stays empty.
    bool isDictionary = false;
    PropertyList::Array items;
    PropertyListDictionaryBuilder dictionary;
    std::optional<std::string> key;  // a dictionary's key waiting for its value
  };

  // Keeps the first message, since later ones may only follow from it. Expat can still deliver
  // some callbacks after being stopped, which is why start and end look at error_ first.
  void stop(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  // Takes each finished value, containers included. With no frame open the value is the root, of
  // which there can be one.
  void add(PropertyList value) {
    if (frames_.empty()) {
      if (root_) return stop("more than one root value");
      root_ = std::move(value);
      return;
    }
    auto& frame = frames_.back();
    if (!frame.isDictionary) {
      frame.items.push_back(std::move(value));
      return;
    }
    if (!frame.key) return stop("dictionary value without a key");
    frame.dictionary.set(std::move(*frame.key), std::move(value));
    // Moving the string out leaves the optional engaged; without the reset the next key would be
    // refused as the second in a row.
    frame.key.reset();
  }

  void start(std::string_view name) {
    if (!error_.empty()) return;
    // While a leaf or a boolean is open no element may start, so leaf_ and simple_ need not be
    // stacked.
    if (leaf_ != Leaf::none || simple_) return stop("element inside a value");
    // Counts the new element before the checks below: the root value stands at depth 2 inside a
    // plist element and at 1 without one, which is level 0 for the limit.
    ++depth_;
    if (name == "plist") {
      if (depth_ != 1) return stop("plist element inside another element");
      plistRoot_ = true;
      return;
    }
    // Values nest as deeply below the root value as the binary form allows.
    if (depth_ - (plistRoot_ ? 2 : 1) > BinaryPropertyList::maximumDepth) return stop("elements nested too deeply");
    if (name == "dict" || name == "array") {
      // Refuses a second root container at its opening tag, before its contents are read; a second
      // root of another kind is refused in add.
      if (root_ && frames_.empty()) return stop("more than one root value");
      Frame& frame = frames_.emplace_back();
      frame.isDictionary = name == "dict";
      return;
    }
    if (name == "true" || name == "false") {
      // The value is complete at the opening tag, so the closing tag only clears this flag.
      simple_ = true;
      add(PropertyList(name == "true"));
      return;
    }
    static const std::pair<std::string_view, Leaf> leaves[] = {
        {"key", Leaf::key},   {"string", Leaf::string},   {"data", Leaf::data},
        {"date", Leaf::date}, {"integer", Leaf::integer}, {"real", Leaf::real},
    };
    for (const auto& [leafName, leaf] : leaves) {
      if (name == leafName) {
        leaf_ = leaf;
        // The previous leaf may have moved its text out, which leaves the string in an unspecified
        // state.
        text_.clear();
        return;
      }
    }
    stop("unknown element <" + std::string(name) + ">");
  }

  void end(std::string_view name) {
    if (!error_.empty()) return;
    --depth_;
    if (name == "plist") return;
    if (simple_) {
      simple_ = false;
      return;
    }
    if (name == "dict" || name == "array") {
      if (frames_.empty()) return stop("unbalanced container");
      auto& frame = frames_.back();
      if (frame.key) return stop("dictionary key without a value");
      // Moves the contents out while the frame still exists; the reference to it dangles after the
      // pop.
      PropertyList value =
          frame.isDictionary ? PropertyList(frame.dictionary.take()) : PropertyList(std::move(frame.items));
      // Must come before add, so that the value goes to the enclosing frame and not into its own.
      frames_.pop_back();
      return add(std::move(value));
    }
    const Leaf leaf = leaf_;
    // Cleared before the conversion, because every branch below returns on its own.
    leaf_ = Leaf::none;
    switch (leaf) {
      case Leaf::key: {
        // A key adds no value: it waits in the frame until the next add takes it.
        if (frames_.empty() || !frames_.back().isDictionary) return stop("key outside a dictionary");
        if (frames_.back().key) return stop("two keys in a row");
        frames_.back().key = std::move(text_);
        return;
      }
      // Strings and keys keep their whitespace, unlike numbers and dates.
      case Leaf::string: return add(PropertyList(std::move(text_)));
      case Leaf::data: {
        auto data = parseBase64(text_);
        if (!data) return stop("invalid base64 data");
        return add(PropertyList(std::move(*data)));
      }
      case Leaf::date: {
        const auto date = parseDate(text_);
        if (!date) return stop("invalid date");
        return add(PropertyList(*date));
      }
      case Leaf::integer: {
        const auto number = parseInteger(text_);
        if (!number) return stop("invalid integer");
        // Subtracts unsigned, so it wraps without overflow: 5 becomes 2^64 - 5, which as a signed
        // value is -5. The magnitude 2^63 gives INT64_MIN, which a signed negation could not
        // reach.
        if (number->negative) return add(PropertyList(static_cast<std::int64_t>(0 - number->magnitude)));
        // The constructor stores magnitudes up to INT64_MAX as signed and only larger ones as
        // unsigned.
        return add(PropertyList(number->magnitude));
      }
      case Leaf::real: {
        const auto number = parseReal(text_);
        if (!number) return stop("invalid real");
        return add(PropertyList(*number));
      }
      case Leaf::none: return;
    }
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Parser*>(self)->start(name);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* name) { static_cast<Parser*>(self)->end(name); }
  static void XMLCALL onText(void* self, const XML_Char* text, int length) {
    auto* parser = static_cast<Parser*>(self);
    // Expat may deliver one element's text in several pieces, so they are appended. Text outside a
    // leaf, such as the indentation between elements, is dropped.
    if (parser->leaf_ != Leaf::none) parser->text_.append(text, static_cast<std::size_t>(length));
  }
  static void XMLCALL onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                          const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Parser*>(self)->stop("entity declarations are not accepted in property lists");
  }
  static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int isParameterEntity) {
    static_cast<Parser*>(self)->stop(std::string("reference to the undeclared entity ") +
                                     (isParameterEntity != 0 ? "%" : "&") + name + ";");
  }

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser_;
  std::vector<Frame> frames_;
  std::optional<PropertyList> root_;
  Leaf leaf_ = Leaf::none;
  bool simple_ = false;  // inside <true/> or <false/>
  bool plistRoot_ = false;
  std::size_t depth_ = 0;  // open elements, the plist element included
  std::string text_;
  std::string error_;
};

}  // namespace

std::expected<PropertyList, PropertyListError> read(std::span<const std::uint8_t> bytes) {
  return Parser().run(bytes);
}

}  // namespace vantle::platform::XmlPropertyList
