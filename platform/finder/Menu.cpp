/*
 * Appends items to a menu, each starting without an image and with its visibility at 0.
 */
#include "platform/finder/Menu.h"

namespace vantle::platform {

MenuItem& Menu::addItem(std::string title, std::function<void()> action, std::string keyEquivalent) {
  items_.push_back(MenuItem{std::move(title), std::move(action), std::move(keyEquivalent), std::nullopt, 0});
  return items_.back();
}

}  // namespace vantle::platform
