#pragma once

// The menu model Finder shows for an extension: a titled menu of items, each with
// a title, an action, a key equivalent and an optional image. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/finder/Image.h"

namespace vantle::platform {

// Where Finder asks for a menu, by the values Finder uses.
enum class MenuKind {
  contextualMenuForItems = 0,
  contextualMenuForContainer = 1,
  contextualMenuForSidebar = 2,
  toolbarItemMenu = 3,
};

struct MenuItem {
  std::string title;
  // Called when the user chooses the item. It calls into whatever made the menu,
  // so it must not outlive that object.
  std::function<void()> action;
  std::string keyEquivalent;
  std::optional<Image> image;
  // 0 leaves it to the system whether the image is shown; 1 asks for it to be shown.
  int preferredImageVisibility = 0;
};

class Menu {
 public:
  explicit Menu(std::string title) : title_(std::move(title)) {}

  [[nodiscard]] const std::string& title() const { return title_; }
  // The new item, valid until the next item is added.
  MenuItem& addItem(std::string title, std::function<void()> action, std::string keyEquivalent);
  [[nodiscard]] const std::vector<MenuItem>& items() const { return items_; }

 private:
  std::string title_;
  std::vector<MenuItem> items_;
};

}  // namespace vantle::platform
