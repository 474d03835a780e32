/*
 * Encodes known pixels with the fixture's libpng writer and compares them with what the decoder
 * returns. One image is then cut at each length and damaged at each byte, where a refusal or the
 * right pixels both pass but different pixels fail. The last tests cover input that is no PNG, the
 * largest side and reading by path.
 */
#include "platform/finder/Png.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/finder/PngFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace vantle::platform {
namespace {

// The span only views the string, so the bytes must live until decode returns; a temporary
// argument does, as it lasts to the end of the caller's full expression.
std::optional<Bitmap> decodeText(const std::string& bytes) { return Png::decode(std::as_bytes(std::span(bytes))); }

TEST(PngTest, DecodesStraightRgbaRowsFromTheTop) {
  const std::string png = testing::encodePng(2, 2, {255, 0, 0, 255, 0, 255, 0, 128,  //
                                                    0, 0, 255, 0, 10, 20, 30, 40});
  const std::optional<Bitmap> bitmap = decodeText(png);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->pixelsWide(), 2);
  EXPECT_EQ(bitmap->size(), (Size{2, 2}));
  EXPECT_EQ(bitmap->pixel(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(bitmap->pixel(1, 0), (Pixel{0, 255, 0, 128}));
  // Column 1 of row 1 is the fourth sample. Its colours must come back as 10, 20, 30 beside alpha
  // 40; multiplied by alpha they would be about 2, 3, 5.
  EXPECT_EQ(bitmap->pixel(1, 1), (Pixel{10, 20, 30, 40}));
}

// A gradient, so that any sample read wrongly shows.
std::vector<std::uint8_t> gradient(int side) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // At side 8 nothing wraps in a byte: the colours reach 7 * 16 = 112 and alpha falls no lower
      // than 255 - 14 = 241.
      rgba.insert(rgba.end(), {std::uint8_t(x * 16), std::uint8_t(y * 16), std::uint8_t(x ^ y), std::uint8_t(255 - x - y)});
    }
  }
  return rgba;
}

bool hasPixels(const Bitmap& bitmap, const std::vector<std::uint8_t>& rgba) {
  return std::equal(bitmap.bytes().begin(), bitmap.bytes().end(), rgba.begin(), rgba.end());
}

TEST(PngTest, ACutOrDamagedFileIsRefusedOrReadsTheSamePixels) {
  // libpng reads no further than the image data, so a file cut after it, or
  // damaged in what it does not need, still gives the right image; never another.
  const std::vector<std::uint8_t> rgba = gradient(8);
  const std::string png = testing::encodePng(8, 8, rgba);
  ASSERT_TRUE(decodeText(png) && hasPixels(*decodeText(png), rgba));
  std::size_t refused = 0;
  for (std::size_t length = 0; length < png.size(); ++length) {
    const std::optional<Bitmap> cut = decodeText(png.substr(0, length));
    EXPECT_TRUE(!cut || hasPixels(*cut, rgba)) << "cut at " << length;
    refused += cut ? 0 : 1;
  }
  EXPECT_GT(refused, png.size() / 2) << "a cut inside the image data is refused";
  for (std::size_t at = 0; at < png.size(); ++at) {
    std::string damaged = png;
    // The exclusive or flips four bits, so the byte differs from the original whatever its value
    // was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    const std::optional<Bitmap> bitmap = decodeText(damaged);
    EXPECT_TRUE(!bitmap || hasPixels(*bitmap, rgba)) << "byte " << at << " damaged";
  }
}

TEST(PngTest, WhatIsNoImageOrTooLargeIsRefused) {
  EXPECT_FALSE(decodeText(""));
  EXPECT_FALSE(decodeText("GIF89a not a png"));
  EXPECT_FALSE(decodeText(testing::solidPng(Bitmap::maximumSide + 1, 1, 0, 0, 0, 255)));
  EXPECT_TRUE(decodeText(testing::solidPng(Bitmap::maximumSide, 1, 0, 0, 0, 255)));
}

TEST(PngTest, ReadFileTakesOnlySmallRegularFiles) {
  const testing::TemporaryFolder folder;
  const std::string good = folder.writeFile("good.png", testing::solidPng(3, 3, 9, 9, 9, 255));
  EXPECT_TRUE(Png::readFile(good));
  EXPECT_FALSE(Png::readFile(folder / "missing.png"));
  EXPECT_FALSE(Png::readFile(folder.makeFolder("folder.png")));
}

}  // namespace
}  // namespace vantle::platform
