#include "platform/plist/BinaryPropertyList.h"

#include <string>

#include "platform/plist/BinaryPropertyListLayout.h"

namespace vantle::platform::BinaryPropertyList {

namespace {

std::unexpected<PropertyListError> failure(std::string message) {
  return std::unexpected(PropertyListError{std::move(message)});
}

class Writer {
 public:
  std::expected<std::vector<std::uint8_t>, PropertyListError> run(const PropertyList& root) {
    // Sizing every buffer once up front keeps a large list from being copied as it grows.
    const Census census = censusOf(root);
    layout_.reserve(census.values, census.references);
    if (auto flattened = flatten(root); !flattened) return std::unexpected(std::move(flattened.error()));
    return layout_.write();
  }

 private:
  using Number = BinaryPropertyListLayout::Number;

  // Upper bounds of what the value writes: objects and references.
  struct Census {
    std::size_t values = 0;
    std::size_t references = 0;
  };

  // A container whose children are being visited, and the next child's position.
  struct Visit {
    const PropertyList* container = nullptr;
    std::size_t next = 0;
    std::size_t valueSlots = 0;  // the reference slots of its children's objects
  };

  static std::size_t childCount(const PropertyList& container) {
    if (const auto* items = container.array()) return items->size();
    if (const auto* dictionary = container.dictionary()) return dictionary->size();
    return 0;
  }

  // An array's item, a dictionary's value.
  static const PropertyList& child(const PropertyList& container, std::size_t i) {
    if (const auto* items = container.array()) return (*items)[i];
    return (container.dictionary()->begin() + static_cast<std::ptrdiff_t>(i))->second;
  }

  // Values are visited depth first with a stack of containers on the heap, here and in
  // flatten(): recursion would take a stack frame per level of nesting.
  static Census censusOf(const PropertyList& root) {
    Census census;
    std::vector<Visit> open;
    // Counts a value and gives whether its children are to be counted.
    const auto count = [&census, &open](const PropertyList& value) {
      ++census.values;
      if (open.size() > maximumDepth) return false;  // flatten refuses it
      if (const auto* items = value.array()) {
        census.references += items->size();
      } else if (const auto* dictionary = value.dictionary()) {
        census.references += 2 * dictionary->size();
        census.values += dictionary->size();
      }
      return childCount(value) > 0;
    };
    if (count(root)) open.push_back({&root, 0});
    while (!open.empty()) {
      Visit& visit = open.back();
      if (visit.next == childCount(*visit.container)) {
        open.pop_back();
        continue;
      }
      const PropertyList& item = child(*visit.container, visit.next++);
      if (count(item)) open.push_back({&item, 0});
    }
    return census;
  }

  // Numbers every object of the value in the platform's order and gives the root's number.
  std::expected<Number, PropertyListError> flatten(const PropertyList& root) {
    const auto rootNumber = add(root);
    if (!rootNumber) return rootNumber;
    while (!visits_.empty()) {
      Visit& visit = visits_.back();
      if (visit.next == childCount(*visit.container)) {
        visits_.pop_back();
        continue;
      }
      const std::size_t slot = visit.valueSlots + visit.next;
      const auto number = add(child(*visit.container, visit.next++));  // may add a visit, moving the others
      if (!number) return number;
      layout_.setReference(slot, *number);
    }
    return rootNumber;
  }

  // Gives the object number of a value: a scalar's, written once however often it comes;
  // or a new container's, whose children flatten() visits next.
  std::expected<Number, PropertyListError> add(const PropertyList& value) {
    if (visits_.size() > maximumDepth) return failure("containers nested too deeply");
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) return layout_.string(*text);
    if (const auto* number = std::get_if<std::int64_t>(&storage)) return layout_.integer(*number);
    if (const auto* number = std::get_if<std::uint64_t>(&storage)) return layout_.unsignedInteger(*number);
    if (const auto* number = std::get_if<double>(&storage)) return layout_.real(*number);
    if (const auto* date = std::get_if<PropertyList::Date>(&storage)) return layout_.date(*date);
    if (const auto* flag = std::get_if<bool>(&storage)) return layout_.boolean(*flag);
    if (const auto* bytes = std::get_if<PropertyList::Data>(&storage)) return layout_.data(*bytes);
    const auto* dictionary = value.dictionary();
    const std::size_t count = childCount(value);
    const auto container = dictionary != nullptr ? layout_.dictionary(count) : layout_.array(count);
    if (!container) return std::unexpected(container.error());
    std::size_t valueSlots = container->firstSlot;
    if (dictionary != nullptr) {
      for (const auto& [key, item] : *dictionary) {
        const auto keyNumber = layout_.string(key);
        if (!keyNumber) return keyNumber;
        layout_.setReference(valueSlots++, *keyNumber);
      }
    }
    visits_.push_back({&value, 0, valueSlots});
    return container->number;
  }

  BinaryPropertyListLayout layout_;
  std::vector<Visit> visits_;  // the containers flatten() is in, outermost first
};

}  // namespace

std::expected<std::vector<std::uint8_t>, PropertyListError> write(const PropertyList& value) {
  return Writer().run(value);
}

}  // namespace vantle::platform::BinaryPropertyList
