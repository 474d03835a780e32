/*
 * Checks images that hold several bitmaps of one picture at different resolutions. Named images
 * are put together from a bundle's PNG files, where the @2x suffix means two pixels to a point,
 * and the bitmaps must agree on the size in points. Drawing then picks a bitmap by the number of
 * target pixels to be covered. The fixture writes PNG files into a temporary bundle, while the
 * later tests build their bitmaps in memory.
 */
#include "platform/finder/Image.h"

#include <gtest/gtest.h>

#include "tests/platform/finder/PngFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.makeFolder("B.bundle/Contents/Resources"); }
  // Takes the complete file name, with any @2x and extension, and writes the bytes as given, so
  // broken files can be made too.
  void resource(const std::string& name, const std::string& bytes) {
    folder_.writeFile("B.bundle/Contents/Resources/" + name, bytes);
  }
  Bundle bundle() const { return Bundle(folder_ / "B.bundle"); }

  testing::TemporaryFolder folder_;
};

TEST_F(ImageTest, NamedImagesJoinTheirOneAndTwoTimesBitmaps) {
  resource("Glyph.png", testing::solidPng(16, 16, 0, 0, 0, 255));
  resource("Glyph@2x.png", testing::solidPng(32, 32, 0, 0, 0, 255));
  const std::optional<Image> image = Image::named(bundle(), "Glyph");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{16, 16}));
  ASSERT_EQ(image->representations().size(), 2u);
  // The 1x bitmap comes first and the 2x one second. Its 32 pixels still measure 16 points, the
  // same as the first.
  EXPECT_EQ(image->representations()[1].pixelsWide(), 32);
  EXPECT_EQ(image->representations()[1].size(), (Size{16, 16}));
}

TEST_F(ImageTest, NamedImagesTakeTheSizeOfWhicheverBitmapExists) {
  resource("Only2x@2x.png", testing::solidPng(20, 10, 0, 0, 0, 255));
  // With no 1x file the size comes from the 2x one alone: 20 x 10 pixels at two to a point are 10
  // x 5 points.
  EXPECT_EQ(Image::named(bundle(), "Only2x")->size(), (Size{10, 5}));

  resource("Odd.png", testing::solidPng(16, 16, 0, 0, 0, 255));
  // 16 pixels at 2x are 8 points, against 16 points for the 1x file.
  resource("Odd@2x.png", testing::solidPng(16, 16, 0, 0, 0, 255));
  EXPECT_FALSE(Image::named(bundle(), "Odd")) << "1x and 2x disagree on the size in points";

  resource("Broken.png", "not a png");
  EXPECT_FALSE(Image::named(bundle(), "Broken"));
  EXPECT_FALSE(Image::named(bundle(), "Missing"));
  EXPECT_FALSE(Image::named(bundle(), "../Resources/Glyph")) << "names stay inside the resources";
}

TEST(ImageBestRepresentationTest, PicksTheSmallestLargeEnoughElseTheLargest) {
  // Listed out of size order, so picking the first that is large enough would give 32 for a
  // request of 8, where 16 is expected.
  std::vector<Bitmap> representations{*Bitmap::make(32, 32), *Bitmap::make(16, 16), *Bitmap::make(64, 64)};
  const Image image({16, 16}, std::move(representations));
  struct Case {
    int pixels;
    int chosen;
  };
  // A request of 17 no longer fits 16 and moves up to 32, and 48 moves up to 64. Nothing reaches
  // 200, so the largest is used.
  const Case cases[] = {{8, 16}, {16, 16}, {17, 32}, {32, 32}, {48, 64}, {200, 64}};
  for (const Case& c : cases) EXPECT_EQ(image.bestRepresentation(c.pixels, c.pixels)->pixelsWide(), c.chosen) << c.pixels;
  EXPECT_EQ(Image({1, 1}, {}).bestRepresentation(1, 1), nullptr);
}

TEST(ImageDrawTest, DrawsTheRepresentationMadeForTheTargetsPixels) {
  // The 1x bitmap is red and the 2x bitmap blue, so the colour tells which was drawn.
  Bitmap oneX = *Bitmap::make(2, 2);
  Bitmap twoX = *Bitmap::make(4, 4);
  // One loop fills both bitmaps: the 4 x 4 one gets each pixel once, and the 2 x 2 one gets each
  // of its pixels four times, i / 8 giving row 0 or 1.
  for (int i = 0; i < 16; ++i) {
    oneX.setPixel(i % 2, i / 8, {255, 0, 0, 255});
    twoX.setPixel(i % 4, i / 4, {0, 0, 255, 255});
  }
  const Image image({2, 2}, {oneX, twoX});

  Bitmap retina = *Bitmap::make(4, 4);
  // The same two-point rectangle now covers 4 pixels a side, which calls for the 2x bitmap; on the
  // plain target below it covers 2, and the 1x bitmap is enough.
  retina.setSize({2, 2});
  image.draw(retina, {0, 0, 2, 2}, CompositingOperation::sourceOver);
  EXPECT_EQ(retina.pixel(3, 3), (Pixel{0, 0, 255, 255}));

  Bitmap plain = *Bitmap::make(2, 2);
  image.draw(plain, {0, 0, 2, 2}, CompositingOperation::sourceOver);
  EXPECT_EQ(plain.pixel(1, 1), (Pixel{255, 0, 0, 255}));
}

}  // namespace
}  // namespace vantle::platform
