#include "platform/plist/PropertyList.h"

#include <cmath>
#include <cstdio>

namespace vantle::platform {

PropertyListDate PropertyListDate::fromSystemTime(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration<double>(time.time_since_epoch()).count();
  return PropertyListDate{sinceEpoch - referenceDateSince1970};
}

std::chrono::system_clock::time_point PropertyListDate::systemTime() const {
  using Clock = std::chrono::system_clock;
  const std::chrono::duration<double> sinceEpoch(secondsSinceReferenceDate + referenceDateSince1970);
  // Converting a double outside the range of the clock's integer count is undefined.
  const double ticks = std::chrono::duration_cast<std::chrono::duration<double, Clock::period>>(sinceEpoch).count();
  constexpr double limit = 0x1p63;  // the count is a signed 64-bit integer
  if (std::isnan(ticks) || ticks < -limit) return Clock::time_point::min();
  if (ticks >= limit) return Clock::time_point::max();
  return Clock::time_point(Clock::duration(static_cast<Clock::rep>(ticks)));
}

bool PropertyListDate::isFinite() const { return std::isfinite(secondsSinceReferenceDate); }

PropertyListDictionary::PropertyListDictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) set(key, value);
}

const PropertyList* PropertyListDictionary::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

PropertyList* PropertyListDictionary::find(std::string_view key) {
  for (auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

void PropertyListDictionary::set(std::string key, PropertyList value) {
  if (auto* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void PropertyListDictionary::appendUnchecked(std::string key, PropertyList value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool PropertyListDictionary::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

namespace {

// How many levels destruction goes down by recursion before it moves what lies deeper
// into a flat list: enough that ordinary values never need the list, few enough for any
// thread's stack.
constexpr int recursionLevels = 16;

// Destroys what the containers inside a value hold, down to recursionLevels below it, and
// moves the containers found there into `deeper`, for the caller to empty in turn. The
// value's own children are left as leaves or empty containers, cheap to destroy.
void emptyNestedContainers(PropertyList& value, int level, std::vector<PropertyList>& deeper) {
  const auto empty = [level, &deeper](PropertyList& child) {
    auto* items = child.array();
    auto* entries = child.dictionary();
    if ((items == nullptr || items->empty()) && (entries == nullptr || entries->empty())) return;
    if (level == recursionLevels) {
      deeper.push_back(std::move(child));
      return;
    }
    emptyNestedContainers(child, level + 1, deeper);
    if (items != nullptr) {
      items->clear();
    } else {
      entries->clear();
    }
  };
  if (auto* items = value.array()) {
    for (auto& item : *items) empty(item);
  } else if (auto* entries = value.dictionary()) {
    for (auto& entry : *entries) empty(entry.second);
  }
}

}  // namespace

void PropertyList::destroyValues() {
  // Left to the members, destruction would go down one frame per level of nesting, and a
  // list nested as deeply as the readers allow would overflow a small thread's stack.
  std::vector<PropertyList> deeper;
  emptyNestedContainers(*this, 0, deeper);
  while (!deeper.empty()) {
    PropertyList last = std::move(deeper.back());
    deeper.pop_back();
    emptyNestedContainers(last, 0, deeper);
  }
}

PropertyList::Type PropertyList::type() const {
  switch (value_.index()) {
    case 0: return Type::dictionary;
    case 1: return Type::array;
    case 2: return Type::string;
    case 3: return Type::data;
    case 4:
    case 5: return Type::integer;
    case 6: return Type::real;
    case 7: return Type::boolean;
    default: return Type::date;
  }
}

std::optional<std::int64_t> PropertyList::int64() const {
  if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
  return std::nullopt;
}

std::optional<std::uint64_t> PropertyList::uint64() const {
  if (const auto* value = std::get_if<std::int64_t>(&value_)) {
    if (*value >= 0) return static_cast<std::uint64_t>(*value);
    return std::nullopt;
  }
  if (const auto* value = std::get_if<std::uint64_t>(&value_)) return *value;
  return std::nullopt;
}

std::optional<double> PropertyList::real() const {
  if (const auto* value = std::get_if<double>(&value_)) return *value;
  return std::nullopt;
}

std::optional<bool> PropertyList::boolean() const {
  if (const auto* value = std::get_if<bool>(&value_)) return *value;
  return std::nullopt;
}

std::optional<PropertyList::Date> PropertyList::date() const {
  if (const auto* value = std::get_if<Date>(&value_)) return *value;
  return std::nullopt;
}

const PropertyList* PropertyList::find(std::string_view key) const {
  const auto* dict = dictionary();
  return dict == nullptr ? nullptr : dict->find(key);
}

bool operator==(const PropertyList& a, const PropertyList& b) {
  // The storage keeps one form per integer, so equal integers have equal alternatives.
  return a.value_ == b.value_;
}

namespace {

void describeInto(const PropertyList& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PropertyList::Dictionary>) {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ", ";
            first = false;
            out += '"' + key + "\": ";
            describeInto(item, out);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, PropertyList::Array>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            describeInto(v[i], out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"' + v + '"';
        } else if constexpr (std::is_same_v<T, PropertyList::Data>) {
          out += "<";
          char hex[3];
          for (auto byte : v) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            out += hex;
          }
          out += ">";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, PropertyList::Date>) {
          out += "date(" + std::to_string(v.secondsSinceReferenceDate) + ")";
        } else if constexpr (std::is_same_v<T, double>) {
          char text[64];
          std::snprintf(text, sizeof text, "%.17g", v);
          out += text;
        } else {
          out += std::to_string(v);
        }
      },
      value.storage());
}

}  // namespace

std::string describe(const PropertyList& value) {
  std::string out;
  describeInto(value, out);
  return out;
}

}  // namespace vantle::platform
