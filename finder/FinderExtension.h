#pragma once

// The Finder extension: one context-menu item, "Uninstall with Vantle…", when
// exactly one application is selected, which opens the main application with the
// open link naming it. What it decides about the selection and the link is
// OpenRequest's; this is the object around it. Main thread only: Finder asks for
// menus there and the mount notices arrive there.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/finder/Bundle.h"
#include "platform/finder/FinderSyncController.h"
#include "platform/finder/Image.h"
#include "platform/finder/Menu.h"
#include "platform/finder/ProcessInfo.h"
#include "platform/finder/Workspace.h"
#include "platform/finder/WorkspaceNotificationCenter.h"

namespace vantle {

class FinderExtension {
 public:
  // What the extension reaches of its host. The controller, workspace and
  // notification center must outlive the extension.
  struct Environment {
    platform::FinderSyncController& controller;
    platform::Workspace& workspace;
    platform::WorkspaceNotificationCenter& notificationCenter;
    platform::Bundle bundle;  // the extension's own bundle, with its resources
    platform::ProcessInfo processInfo;
    std::vector<std::string> preferredLanguages;
  };

  // The menu item's title in English, which is also its key in the strings tables.
  static constexpr std::string_view menuTitle = "Uninstall with Vantle\u2026";
  static constexpr std::string_view glyphName = "VantleGlyph";
  // From this version on the item carries the glyph tinted with the label colour.
  static constexpr platform::OperatingSystemVersion tintedGlyphVersion{27, 0, 0};

  // Start-up: watches the root folder and the writable volumes, and watches them
  // again whenever a volume is mounted or unmounted, for as long as it lives.
  explicit FinderExtension(Environment environment);
  FinderExtension(const FinderExtension&) = delete;
  FinderExtension& operator=(const FinderExtension&) = delete;

  // The menu for a right-click: only for selected items, only while the
  // extension's bundle still exists, and only for one selected application.
  // The item's action calls openInVantle on this object.
  [[nodiscard]] std::optional<platform::Menu> menuForMenuKind(platform::MenuKind kind);

  // Opens the main application (the application bundle holding this extension,
  // else the link scheme's handler) with the link to the selected application.
  // Does nothing when the selection names none; a failure to open is not reported.
  void openInVantle();

  // The glyph drawn at twice its point size and filled with the label colour
  // where it is drawn (source-in); the glyph itself when no bitmap can be made.
  [[nodiscard]] static platform::Image tintedGlyph(const platform::Image& glyph);

 private:
  void watchFoldersNow();

  Environment environment_;
  platform::WorkspaceNotificationCenter::Registration mountObserver_;
  platform::WorkspaceNotificationCenter::Registration unmountObserver_;
};

}  // namespace vantle
