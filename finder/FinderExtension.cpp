/*
 * Offers a menu item for a selected application and, when it is chosen, opens a link naming that
 * application. The constructor sets the watched folders and renews them on mount notices. Both the
 * menu and its action derive the application from the controller's current selection, so no
 * selection is stored between them.
 */
#include "finder/FinderExtension.h"

#include <array>
#include <set>

#include "link/OpenRequest.h"

namespace vantle {
namespace {

using platform::WorkspaceNotification;

// The selection as file URLs; none when a path cannot be one.
std::optional<std::vector<Url>> selectedURLs(const platform::FinderSyncController& controller) {
  // One path that cannot be a URL gives up the whole selection. Skipping it could make two
  // selected items look like one application. An empty selection gives an empty list, not nullopt.
  std::vector<Url> urls;
  for (const std::string& path : controller.selectedItemPaths()) {
    std::optional<Url> url = Url::fileURL(path, false);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::optional<Url> selectedApplication(const platform::FinderSyncController& controller) {
  const std::optional<std::vector<Url>> selected = selectedURLs(controller);
  if (!selected) return std::nullopt;
  return OpenRequest::application(*selected);
}

}  // namespace

FinderExtension::FinderExtension(Environment environment) : environment_(std::move(environment)) {
  watchFoldersNow();
  // The callback holds this, so the object must stay at one address; the deleted copy operations
  // see to that.
  const auto watchAgain = [this](const platform::WorkspaceNotice&) { watchFoldersNow(); };
  mountObserver_ = environment_.notificationCenter.addObserver(WorkspaceNotification::didMount, watchAgain);
  unmountObserver_ = environment_.notificationCenter.addObserver(WorkspaceNotification::didUnmount, watchAgain);
}

void FinderExtension::watchFoldersNow() {
  // The full set is built anew each time, so the folders of an unmounted volume drop out without
  // being tracked.
  std::set<std::string> folders;
  for (const Url& folder : OpenRequest::foldersToWatchNow()) folders.insert(folder.path());
  environment_.controller.setDirectoryPaths(std::move(folders));
}

std::optional<platform::Menu> FinderExtension::menuForMenuKind(platform::MenuKind kind) {
  if (kind != platform::MenuKind::contextualMenuForItems) return std::nullopt;
  // Once the main application has gone to the Trash, its extension has nothing to open.
  if (!environment_.bundle.exists()) return std::nullopt;
  if (!selectedApplication(environment_.controller)) return std::nullopt;

  platform::Menu menu("");
  // The action holds this, so the menu must not be used after the extension is gone.
  platform::MenuItem& item =
      menu.addItem(environment_.bundle.localizedString(menuTitle, environment_.preferredLanguages),
                   [this] { openInVantle(); }, "");
  item.image = platform::Image::named(environment_.bundle, glyphName);
  if (environment_.processInfo.isOperatingSystemAtLeast(tintedGlyphVersion)) {
    if (item.image) item.image = tintedGlyph(*item.image);
    item.preferredImageVisibility = 1;
  }
  return menu;
}

void FinderExtension::openInVantle() {
  // The selection is read again because it may have changed since the menu was built.
  const std::optional<Url> application = selectedApplication(environment_.controller);
  if (!application) return;
  const std::optional<Url> link = OpenRequest::link(application->path());
  if (!link) return;

  const std::optional<Url> bundle = Url::fileURL(environment_.bundle.bundlePath(), true);
  const std::optional<Url> host = bundle ? OpenRequest::hostApplication(*bundle) : std::nullopt;
  // Without a host application the link goes to whatever handles its scheme.
  if (host) {
    const std::array links{link->string()};
    (void)environment_.workspace.openURLs(links, host->path());
  } else {
    (void)environment_.workspace.openURL(link->string());
  }
}

platform::Image FinderExtension::tintedGlyph(const platform::Image& glyph) {
  const platform::Size size = glyph.size();
  const double pixelsWide = 2 * size.width;
  const double pixelsHigh = 2 * size.height;
  // Checked before truncating, so that a huge or odd size cannot overflow.
  if (!(pixelsWide >= 1 && pixelsHigh >= 1 && pixelsWide <= platform::Bitmap::maximumSide &&
        pixelsHigh <= platform::Bitmap::maximumSide)) {
    return glyph;
  }
  std::optional<platform::Bitmap> bitmap =
      platform::Bitmap::make(static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh));
  if (!bitmap) return glyph;
  // The size is in points while the bitmap has twice as many pixels each way, so the rectangle
  // below, also in points, covers all of it.
  bitmap->setSize(size);

  const platform::Rect whole{0, 0, size.width, size.height};
  glyph.draw(*bitmap, whole, platform::CompositingOperation::sourceOver);
  // Must follow the draw: source-in keeps the colour only where the bitmap already has coverage,
  // so filling an empty bitmap would leave it empty.
  bitmap->fill(whole, platform::Color::labelColor(), platform::CompositingOperation::sourceIn);
  return platform::Image(size, {std::move(*bitmap)});
}

}  // namespace vantle
