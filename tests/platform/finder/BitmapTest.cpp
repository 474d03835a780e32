/*
 * Checks pixel storage, filling, compositing and scaled drawing on small bitmaps whose results can
 * be worked out by hand. Two coordinate systems meet here: pixel() and setPixel() count from the
 * top left in pixels, while fill() and draw() take rectangles in points from the lower left.
 * setSize() sets how many points the pixels stand for. Colours are kept unmultiplied by alpha, so
 * a half-transparent red is still 255 red.
 */
#include "platform/finder/Bitmap.h"

#include <gtest/gtest.h>

namespace vantle::platform {
namespace {

constexpr Pixel clear{0, 0, 0, 0};
constexpr Pixel red{255, 0, 0, 255};
constexpr Pixel blue{0, 0, 255, 255};

// The sides must lie between 1 and Bitmap::maximumSide, since the result of make() is dereferenced
// without a check.
Bitmap filled(int width, int height, Pixel value) {
  Bitmap bitmap = *Bitmap::make(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.setPixel(x, y, value);
  }
  return bitmap;
}

TEST(BitmapTest, MakeRefusesEmptyAndOversizedBitmaps) {
  struct Case {
    const char* label;
    int width, height;
    bool made;
  };
  const Case cases[] = {
      {"one pixel", 1, 1, true},
      {"largest", Bitmap::maximumSide, Bitmap::maximumSide, true},
      {"zero wide", 0, 5, false},
      {"zero high", 5, 0, false},
      {"negative", -2, 4, false},
      {"too wide", Bitmap::maximumSide + 1, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Bitmap::make(c.width, c.height).has_value(), c.made) << c.label;

  const Bitmap fresh = *Bitmap::make(3, 2);
  EXPECT_EQ(fresh.size(), (Size{3, 2})) << "points equal pixels until set";
  // Four bytes for each pixel with no padding between rows: 3 x 2 pixels take 24 bytes.
  EXPECT_EQ(fresh.bytes().size(), 3u * 2u * 4u);
  EXPECT_EQ(fresh.pixel(2, 1), clear);
  EXPECT_EQ(fresh.pixel(3, 0), clear) << "outside reads as transparent";
}

TEST(BitmapTest, RectanglesAreInPointsFromTheLowerLeft) {
  // 4 x 4 pixels for 2 x 2 points: the lower-left point is the bottom-left 2 x 2 pixels.
  Bitmap bitmap = *Bitmap::make(4, 4);
  // Two points across four pixels makes a scale of 2, so the one-point square filled next covers 2
  // x 2 pixels.
  bitmap.setSize({2, 2});
  bitmap.fill({0, 0, 1, 1}, {1, 0, 0, 1}, CompositingOperation::copy);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Pixel rows count downwards, so the lower half in points is rows 2 and 3.
      const bool inside = x < 2 && y >= 2;
      EXPECT_EQ(bitmap.pixel(x, y), inside ? red : clear) << x << "," << y;
    }
  }
}

TEST(BitmapTest, CompositingOperationsFollowPorterDuff) {
  // Destination: the left column opaque blue, the right column transparent.
  struct Case {
    const char* label;
    CompositingOperation operation;
    Color color;
    Pixel onBlue;
    Pixel onClear;
  };
  // Half-opaque red over opaque blue gives 255 x 0.5 = 127.5, rounded to 128, in both red and
  // blue, with alpha still 255. Over a clear pixel the red stays 255 and only alpha becomes 128.
  // Source-in at 0.85 gives an alpha of 216.75, rounded to 217.
  const Case cases[] = {
      {"copy replaces", CompositingOperation::copy, {1, 0, 0, 1}, red, red},
      {"clear empties", CompositingOperation::clear, {1, 0, 0, 1}, clear, clear},
      {"source over opaque covers", CompositingOperation::sourceOver, {1, 0, 0, 1}, red, red},
      {"source over half blends", CompositingOperation::sourceOver, {1, 0, 0, 0.5}, {128, 0, 128, 255},
       {255, 0, 0, 128}},
      {"source in keeps the shape", CompositingOperation::sourceIn, {1, 0, 0, 1}, red, clear},
      {"source in scales alpha", CompositingOperation::sourceIn, {0, 0, 0, 0.85}, {0, 0, 0, 217}, clear},
  };
  for (const Case& c : cases) {
    Bitmap bitmap = *Bitmap::make(2, 1);
    bitmap.setPixel(0, 0, blue);
    bitmap.fill({0, 0, 2, 1}, c.color, c.operation);
    EXPECT_EQ(bitmap.pixel(0, 0), c.onBlue) << c.label;
    EXPECT_EQ(bitmap.pixel(1, 0), c.onClear) << c.label;
  }
}

TEST(BitmapTest, SourceInFollowsPartialCoverage) {
  Bitmap bitmap = *Bitmap::make(3, 1);
  bitmap.setPixel(0, 0, {10, 200, 30, 255});
  bitmap.setPixel(1, 0, {10, 200, 30, 128});
  bitmap.setPixel(2, 0, {10, 200, 30, 0});
  // The fill supplies the colour, 0.2, 0.4 and 0.6 of 255 being 51, 102 and 153, while the pixel
  // already there supplies the alpha. Where that alpha is 0, the colour is cleared to zero as
  // well.
  bitmap.fill({0, 0, 3, 1}, {0.2, 0.4, 0.6, 1}, CompositingOperation::sourceIn);
  EXPECT_EQ(bitmap.pixel(0, 0), (Pixel{51, 102, 153, 255}));
  EXPECT_EQ(bitmap.pixel(1, 0), (Pixel{51, 102, 153, 128})) << "the colour, not darkened";
  EXPECT_EQ(bitmap.pixel(2, 0), clear);
}

TEST(BitmapTest, DrawingScalesUprightAndAveragesWithoutDarkening) {
  // Source 2 x 2: red on top, blue below, a transparent lower right corner.
  Bitmap source = *Bitmap::make(2, 2);
  source.setPixel(0, 0, red);
  source.setPixel(1, 0, red);
  source.setPixel(0, 1, blue);

  // Doubling turns each source pixel into a 2 x 2 block without blending at the edges. The corner
  // never set stays transparent, as make() leaves it.
  Bitmap larger = *Bitmap::make(4, 4);
  larger.draw(source, {0, 0, 4, 4}, CompositingOperation::sourceOver);
  EXPECT_EQ(larger.pixel(0, 0), red) << "top stays on top";
  EXPECT_EQ(larger.pixel(3, 1), red);
  EXPECT_EQ(larger.pixel(1, 3), blue);
  EXPECT_EQ(larger.pixel(3, 3), clear);

  // Halving the width averages each row's two pixels into one. Colour is weighted by alpha: blue
  // beside a clear pixel keeps blue at 255, and alpha becomes 127.5, rounded to 128. A plain
  // average would have halved the blue too.
  Bitmap smaller = *Bitmap::make(1, 2);
  smaller.draw(source, {0, 0, 1, 2}, CompositingOperation::sourceOver);
  EXPECT_EQ(smaller.pixel(0, 0), red);
  // Blue averaged with transparency: half as opaque, still fully blue.
  EXPECT_EQ(smaller.pixel(0, 1), (Pixel{0, 0, 255, 128}));
}

TEST(BitmapTest, DrawingOutsideTheBitmapIsClipped) {
  // A 2 x 2 source whose rectangle hangs off the lower right: only the source's
  // top-left pixel lands, unscaled, in the target's lower right.
  Bitmap source = *Bitmap::make(2, 2);
  source.setPixel(0, 0, red);
  Bitmap target = filled(2, 2, blue);
  // The rectangle spans x from 1 to 3 and y from -1 to 1 in points. Its top edge is therefore the
  // middle of the target, so the source's top row lands on pixel row 1 and its left column on
  // pixel column 1.
  target.draw(source, {1, -1, 2, 2}, CompositingOperation::copy);
  EXPECT_EQ(target.pixel(1, 1), red);
  EXPECT_EQ(target.pixel(1, 0), blue) << "above the rectangle";
  EXPECT_EQ(target.pixel(0, 0), blue);
  EXPECT_EQ(target.pixel(0, 1), blue);
  // Wholly outside the bitmap, so nothing may change; the corner nearest to it is the one checked.
  target.fill({-5, -5, 1, 1}, {1, 0, 0, 1}, CompositingOperation::copy);
  EXPECT_EQ(target.pixel(0, 1), blue);
}

}  // namespace
}  // namespace vantle::platform
