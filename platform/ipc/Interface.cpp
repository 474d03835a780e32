/*
 * Looks up method signatures by selector and checks property list values against the kinds a
 * signature lists. The number of values is settled first, then isKind tests each one, looking no
 * deeper than a container's direct items.
 */
#include "platform/ipc/Interface.h"

#include <algorithm>

namespace vantle::platform::ipc {
namespace {

bool isKind(ValueKind kind, const PropertyList& value) {
  switch (kind) {
    case ValueKind::integer: return value.int64().has_value();
    case ValueKind::data: return value.data() != nullptr;
    case ValueKind::string:
    case ValueKind::optionalString: return value.string() != nullptr;
    // An empty array passes, since all_of holds for no items; so does an empty dictionary below.
    case ValueKind::stringArray: {
      const auto* items = value.array();
      return items != nullptr &&
             std::all_of(items->begin(), items->end(), [](const PropertyList& item) { return item.string(); });
    }
    case ValueKind::stringDictionary: {
      const auto* entries = value.dictionary();
      return entries != nullptr && std::all_of(entries->begin(), entries->end(), [](const auto& entry) {
               return entry.second.string() != nullptr;
             });
    }
  }
  return false;
}

}  // namespace

Interface::Interface(std::vector<MethodSignature> methods) {
  for (MethodSignature& method : methods) {
    std::string selector = method.selector;
    // The key is a copy, so the stored signature keeps its own selector; a later duplicate
    // replaces the earlier one.
    methods_.insert_or_assign(std::move(selector), std::move(method));
  }
}

const MethodSignature* Interface::find(std::string_view selector) const {
  const auto found = methods_.find(selector);
  return found == methods_.end() ? nullptr : &found->second;
}

bool Interface::matches(const std::vector<ValueKind>& kinds, const PropertyList::Array& values) {
  std::size_t required = kinds.size();
  // For integer then optionalString, required is 1: one or two values pass the count, none or
  // three fail.
  if (!kinds.empty() && kinds.back() == ValueKind::optionalString) --required;
  if (values.size() != kinds.size() && values.size() != required) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!isKind(kinds[i], values[i])) return false;
  }
  return true;
}

}  // namespace vantle::platform::ipc
