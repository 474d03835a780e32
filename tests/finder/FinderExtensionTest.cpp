#include "finder/FinderExtension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "link/MountedVolumes.h"
#include "link/OpenRequest.h"
#include "platform/finder/Png.h"
#include "tests/finder/FinderFixture.h"
#include "tests/platform/finder/ScopedMount.h"

namespace vantle {
namespace {

using platform::MenuKind;
using platform::Pixel;
using testing::RecordingWorkspace;

constexpr auto items = MenuKind::contextualMenuForItems;
const std::string someApp = "/Applications/Some App.app";

// The expectation is computed from the volumes mounted on the machine running the test, so it
// holds on any machine as long as no mount changes between the two readings.
std::set<std::string> foldersWatchedNow() {
  std::set<std::string> paths;
  for (const Url& folder : OpenRequest::foldersToWatchNow()) paths.insert(folder.path());
  return paths;
}

class FinderExtensionTest : public testing::FinderFixture {};

TEST_F(FinderExtensionTest, StartUpWatchesFoldersAndWatchesAgainOnEveryMountNotice) {
  // An optional lets the test destroy the extension midway while the controller and the center
  // live on.
  std::optional<FinderExtension> extension(std::in_place, environment());
  EXPECT_EQ(controller_.directoryPaths(), foldersWatchedNow());
  EXPECT_TRUE(controller_.directoryPaths().contains("/"));

  for (const auto notice : {platform::WorkspaceNotification::didMount, platform::WorkspaceNotification::didUnmount}) {
    // A path that no refresh would produce: if it is still there after the notice, the extension
    // did not react.
    controller_.setDirectoryPaths({"/stale"});
    center_.post({notice, "/Volumes/Disk"});
    EXPECT_EQ(controller_.directoryPaths(), foldersWatchedNow());
  }

  // From here on a notice must change nothing. An observer left behind would replace the stale
  // path and would be calling into a destroyed object.
  extension.reset();
  controller_.setDirectoryPaths({"/stale"});
  center_.post({platform::WorkspaceNotification::didMount, "/Volumes/Disk"});
  EXPECT_EQ(controller_.directoryPaths(), std::set<std::string>{"/stale"}) << "the observers went with the extension";
}

TEST_F(FinderExtensionTest, OnlyOneSelectedApplicationOutsideTheSystemGetsTheItem) {
  struct Case {
    const char* label;
    MenuKind kind;
    std::vector<std::string> selection;
    bool shown;
  };
  // The rows for the other menu kinds use a selection that would qualify, so only the kind can be
  // the reason for refusal. The data volume row begins with /System yet is accepted, so a plain
  // check for that prefix would be too broad.
  const Case cases[] = {
      {"one application", items, {someApp}, true},
      {"a folder named in capitals", items, {"/Users/ann/Tool.APP"}, true},
      {"an application on a data volume path", items, {"/System/Volumes/Data/Applications/Editor.app"}, true},
      {"two items", items, {someApp, "/Users/ann/notes.txt"}, false},
      {"nothing selected", items, {}, false},
      {"not an application", items, {"/Applications/Notes"}, false},
      {"Calculator in the system folder", items, {"/System/Applications/Calculator.app"}, false},
      {"a folder's background", MenuKind::contextualMenuForContainer, {someApp}, false},
      {"the sidebar", MenuKind::contextualMenuForSidebar, {someApp}, false},
      {"the toolbar item", MenuKind::toolbarItemMenu, {someApp}, false},
  };
  FinderExtension extension(environment());
  for (const Case& c : cases) {
    controller_.setSelectedItemPaths(c.selection);
    const std::optional<platform::Menu> menu = extension.menuForMenuKind(c.kind);
    EXPECT_EQ(menu.has_value(), c.shown) << c.label;
    if (!menu) continue;
    EXPECT_EQ(menu->title(), "") << c.label;
    ASSERT_EQ(menu->items().size(), 1u) << c.label;
    EXPECT_EQ(menu->items()[0].title, FinderExtension::menuTitle) << c.label;
    EXPECT_EQ(menu->items()[0].keyEquivalent, "") << c.label;
  }
  // Only the item's action may reach the workspace, so building menus for all the rows has to
  // leave the call list empty.
  EXPECT_TRUE(workspace_.calls.empty()) << "showing a menu opens nothing";
}

TEST_F(FinderExtensionTest, NoMenuOnceTheOwnBundleIsGone) {
  FinderExtension extension(environment());
  controller_.setSelectedItemPaths({someApp});
  // Proves that the menu is available beforehand, so its absence below can only come from the
  // rename.
  ASSERT_TRUE(extension.menuForMenuKind(items));
  // The main application, extension inside, went to the Trash.
  std::filesystem::rename(folder_ / "Vantle.app", folder_ / "Trashed Vantle.app");
  EXPECT_FALSE(extension.menuForMenuKind(items));
}

TEST_F(FinderExtensionTest, TheTitleComesFromTheTableOfThePreferredLanguage) {
  struct Case {
    std::vector<std::string> languages;
    const char* title;
  };
  // A regional code falls back to its base language, so de-AT gives German. A language without a
  // table is passed over: ja then fr gives French, and ja alone ends at English. The trailing
  // bytes are the ellipsis in UTF-8.
  const Case cases[] = {
      {{}, "Uninstall with Vantle\xE2\x80\xA6"},
      {{"en-GB"}, "Uninstall with Vantle\xE2\x80\xA6"},
      {{"de"}, "Mit Vantle deinstallieren\xE2\x80\xA6"},
      {{"de-AT"}, "Mit Vantle deinstallieren\xE2\x80\xA6"},
      {{"fr-CA"}, "D\xC3\xA9sinstaller avec Vantle\xE2\x80\xA6"},
      {{"ja", "fr"}, "D\xC3\xA9sinstaller avec Vantle\xE2\x80\xA6"},
      {{"ja"}, "Uninstall with Vantle\xE2\x80\xA6"},
  };
  controller_.setSelectedItemPaths({someApp});
  for (const Case& c : cases) {
    // The languages enter through the environment, so every row needs its own extension.
    FinderExtension extension(environment({26, 0, 0}, c.languages));
    EXPECT_EQ(extension.menuForMenuKind(items)->items()[0].title, c.title) << ::testing::PrintToString(c.languages);
  }
}

TEST_F(FinderExtensionTest, BeforeVersion27TheItemCarriesThePlainGlyph) {
  controller_.setSelectedItemPaths({someApp});
  // The high minor number shows that the major version decides: 26.9 still counts as before 27.
  FinderExtension extension(environment({26, 9, 0}));
  const platform::MenuItem item = extension.menuForMenuKind(items)->items()[0];
  ASSERT_TRUE(item.image);
  EXPECT_EQ(item.image->size(), (platform::Size{16, 16}));
  EXPECT_EQ(item.image->representations().size(), 2u) << "the 1x and 2x resources";
  EXPECT_EQ(item.preferredImageVisibility, 0);
}

TEST_F(FinderExtensionTest, FromVersion27TheGlyphIsTintedWithTheLabelColourAtTwiceItsSize) {
  // The artwork is the reference for the shape. Its 32 pixel grid matches a 16 point glyph drawn
  // at twice its size, so both bitmaps can be compared at the same coordinates.
  const std::optional<platform::Bitmap> art = platform::Png::readFile(bundlePath_ + "/Contents/Resources/VantleGlyph@2x.png");
  ASSERT_TRUE(art);
  controller_.setSelectedItemPaths({someApp});
  // The second version shows that the rule is 27 or later, not 27 alone.
  for (const platform::OperatingSystemVersion version : {platform::OperatingSystemVersion{27, 0, 0}, {28, 1, 0}}) {
    FinderExtension extension(environment(version));
    const platform::MenuItem item = extension.menuForMenuKind(items)->items()[0];
    EXPECT_EQ(item.preferredImageVisibility, 1);
    ASSERT_TRUE(item.image);
    EXPECT_EQ(item.image->size(), (platform::Size{16, 16}));
    ASSERT_EQ(item.image->representations().size(), 1u);
    const platform::Bitmap& tinted = item.image->representations()[0];
    ASSERT_EQ(tinted.pixelsWide(), 32);
    ASSERT_EQ(tinted.pixelsHigh(), 32);
    // The size in points stays 16 while the pixels double; otherwise the glyph would appear twice
    // as large in the menu.
    EXPECT_EQ(tinted.size(), (platform::Size{16, 16}));

    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const std::uint8_t shape = art->pixel(x, y).alpha;
        // The expected label colour is black at 85 percent opacity, scaled by the glyph's own
        // alpha: 255 gives 216.75, rounded to 217.
        const auto alpha = static_cast<std::uint8_t>(std::lround(0.85 * shape));
        const Pixel expected = shape == 0 ? Pixel{} : Pixel{0, 0, 0, alpha};
        ASSERT_EQ(tinted.pixel(x, y), expected) << x << "," << y;
        // Counts the solid pixels of the artwork, because an entirely clear image would pass the
        // comparison above without proving anything.
        opaque += shape == 255 ? 1 : 0;
      }
    }
    EXPECT_GT(opaque, 50) << "the glyph has a solid shape";
  }
}

TEST(FinderExtensionTintTest, OnlyTheShapeOfAColouredGlyphTakesTheLabelColour) {
  // A 2 x 2 point glyph with only a 1x bitmap: opaque red, half green, two clear pixels.
  platform::Bitmap bitmap = *platform::Bitmap::make(2, 2);
  // The colours differ on purpose: after tinting, red and green must both be black, and only their
  // alpha may still tell them apart.
  bitmap.setPixel(0, 0, {255, 0, 0, 255});
  bitmap.setPixel(1, 0, {0, 255, 0, 128});
  const platform::Image tinted = FinderExtension::tintedGlyph(platform::Image({2, 2}, {bitmap}));

  ASSERT_EQ(tinted.representations().size(), 1u);
  const platform::Bitmap& result = tinted.representations()[0];
  // Two points at twice the size make four pixels, so each source pixel fills a block of 2 x 2.
  // The red one lands on columns 0 and 1 of the top two rows, the green one on columns 2 and 3.
  EXPECT_EQ(result.pixelsWide(), 4) << "drawn at twice the size from the 1x bitmap";
  EXPECT_EQ(result.pixel(0, 0), (Pixel{0, 0, 0, 217}));
  EXPECT_EQ(result.pixel(1, 1), (Pixel{0, 0, 0, 217}));
  // Half opaque stays half opaque under the tint: 0.85 times 128 is 108.8, rounded to 109.
  EXPECT_EQ(result.pixel(2, 0), (Pixel{0, 0, 0, 109}));
  EXPECT_EQ(result.pixel(0, 2), Pixel{});
  EXPECT_EQ(result.pixel(3, 3), Pixel{});
}

TEST(FinderExtensionTintTest, WithoutABitmapThePlainGlyphIsUsed) {
  // The width of 3 marks the original bitmap. Tinting draws at twice the size in points, so a
  // result still 3 pixels wide shows that the glyph was handed back as it came.
  const platform::Bitmap dot = *platform::Bitmap::make(3, 3);
  struct Case {
    const char* label;
    platform::Size size;
  };
  // Doubling 0.4 gives 0.8, less than one pixel, and 3000 would need 6000 pixels a side. NaN needs
  // its own row because every ordering comparison with it is false, so a simple range check can
  // let it through.
  const Case cases[] = {
      {"no size", {0, 0}},
      {"less than half a point", {0.4, 0.4}},
      {"too large to draw", {3000, 3000}},
      {"not a number", {std::nan(""), 1}},
  };
  for (const Case& c : cases) {
    const platform::Image plain(c.size, {dot});
    const platform::Image result = FinderExtension::tintedGlyph(plain);
    EXPECT_EQ(result.representations().size(), 1u) << c.label;
    EXPECT_EQ(result.representations()[0].pixelsWide(), 3) << c.label << ": the glyph's own bitmap";
  }
  // The lower edge of what is drawn: 0.5 doubled is exactly one pixel, so the result is 1 wide
  // instead of the original 3.
  EXPECT_EQ(FinderExtension::tintedGlyph(platform::Image({0.5, 0.5}, {dot})).representations()[0].pixelsWide(), 1)
      << "half a point makes one pixel";
}

TEST_F(FinderExtensionTest, AMissingGlyphLeavesTheItemWithoutAnImage) {
  // Both resolutions have to go, since either one alone could still supply an image.
  std::filesystem::remove(bundlePath_ + "/Contents/Resources/VantleGlyph.png");
  std::filesystem::remove(bundlePath_ + "/Contents/Resources/VantleGlyph@2x.png");
  controller_.setSelectedItemPaths({someApp});
  // One version on each side of 27, so both the plain and the tinted path have to cope without a
  // glyph and still offer the item.
  for (const platform::OperatingSystemVersion version : {platform::OperatingSystemVersion{26, 0, 0}, {27, 0, 0}}) {
    FinderExtension extension(environment(version));
    const std::optional<platform::Menu> menu = extension.menuForMenuKind(items);
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->items()[0].image);
  }
}

TEST_F(FinderExtensionTest, ChoosingOpensTheContainingApplicationWithTheLink) {
  controller_.setSelectedItemPaths({someApp});
  FinderExtension extension(environment());
  const std::optional<platform::Menu> menu = extension.menuForMenuKind(items);
  ASSERT_TRUE(menu);
  // Runs the action the way a click on the item would, with the extension still alive.
  menu->items()[0].action();
  // The link is opened with the outer Vantle.app, found from the extension bundle nested in its
  // PlugIns folder. The space is escaped as %20 while the slashes stay as they are.
  EXPECT_EQ(workspace_.calls, (std::vector<RecordingWorkspace::Call>{
                                  {{"vantle://open?path=/Applications/Some%20App.app"}, folder_ / "Vantle.app"}}));
}

TEST_F(FinderExtensionTest, OutsideAnApplicationBundleTheSchemesHandlerOpensTheLink) {
  // Has to come before environment(), which builds the Bundle from bundlePath_. This bundle has no
  // application around it, so the recorded call must name none.
  bundlePath_ = makeBundle("build/finder/VantleFinder.appex");
  controller_.setSelectedItemPaths({"/Applications/R&D #1.app"});
  FinderExtension extension(environment());
  extension.openInVantle();
  // Unescaped, the ampersand would end the path parameter and the number sign would start a
  // fragment, so the link would name only part of the path.
  EXPECT_EQ(workspace_.calls,
            (std::vector<RecordingWorkspace::Call>{{{"vantle://open?path=/Applications/R%26D%20%231.app"}, {}}}));
}

TEST_F(FinderExtensionTest, ChoosingWithoutOneApplicationSelectedOpensNothing) {
  FinderExtension extension(environment());
  // The last two rows go beyond the menu cases: a relative path, and a name with the byte FF,
  // which never occurs in valid UTF-8.
  const std::vector<std::vector<std::string>> selections{
      {}, {someApp, "/Applications/Other.app"}, {"/System/Applications/Calculator.app"}, {"/Applications/Notes"},
      {"relative/A.app"}, {"/Applications/\xFF.app"}};
  for (const auto& selection : selections) {
    controller_.setSelectedItemPaths(selection);
    // Called without a menu, so the method has to check the selection itself. Calls pile up in the
    // workspace, which is why one check after the loop covers every selection.
    extension.openInVantle();
  }
  EXPECT_TRUE(workspace_.calls.empty());
}

TEST_F(FinderExtensionTest, AWritableVolumeMountedLaterIsWatchedAndAReadOnlyOneIsNot) {
  folder_.makeFolder("disk/Tool.app");
  const std::string point = folder_.makeFolder("Volumes/Disk");
  // Watching has to begin before the disk is mounted, or the change could be missed.
  ASSERT_TRUE(center_.startWatchingMounts());
  FinderExtension extension(environment());
  // The mount point already exists as an ordinary folder, so this shows that a folder is not
  // watched merely for being there.
  EXPECT_FALSE(controller_.directoryPaths().contains(point));

  int error = 0;
  std::optional<testing::ScopedMount> disk = testing::ScopedMount::bind(folder_ / "disk", point, error);
  // Binding a mount needs privileges that many test environments lack. Only that error skips the
  // test; any other one fails it below.
  if (!disk && testing::notPermitted(error)) GTEST_SKIP() << "mounting is not permitted here";
  ASSERT_TRUE(disk) << error;
  // Tells whether the new mount counts as a visible volume. If it does not, the extension has no
  // reason to watch it and the wait below could only time out.
  const auto browsable = [&] {
    const auto mounts = platform::MountInfo::read();
    return mounts && std::ranges::any_of(MountedVolumes::visible(*mounts),
                                         [&](const OpenRequest::Volume& v) { return v.url.path() == point; });
  };
  if (!browsable()) GTEST_SKIP() << "the temporary folder lies on a virtual file system";

  // Delivers mount changes in slices of 200 milliseconds until the point is watched or unwatched
  // as requested, for at most about ten seconds. The state is read once more at the end, so a
  // timeout returns false instead of hanging.
  const auto deliverUntil = [&](bool watched) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (controller_.directoryPaths().contains(point) != watched && std::chrono::steady_clock::now() < deadline) {
      center_.deliverMountChanges(std::chrono::milliseconds(200));
    }
    return controller_.directoryPaths().contains(point) == watched;
  };
  EXPECT_TRUE(deliverUntil(true)) << "the writable disk is watched once mounted";
  // Asks about an application inside the disk, which is covered because the mount point above it
  // is watched.
  EXPECT_TRUE(controller_.watches(point + "/Tool.app"));

  // The disk stays mounted and only loses write access, so the extension has to react to a changed
  // mount and not just to one that appears or disappears.
  ASSERT_TRUE(disk->remountReadOnly());
  EXPECT_TRUE(deliverUntil(false)) << "a read-only disk is not watched";
  EXPECT_FALSE(controller_.watches(point + "/Tool.app"));
}

}  // namespace
}  // namespace vantle
