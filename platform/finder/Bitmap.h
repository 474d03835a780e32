#pragma once

// A bitmap image representation: 8 bits per sample, RGBA, not planar, in the
// device RGB space, with a size in points, and the drawing the menu glyph needs
// (scaled image drawing and rectangle fills under a compositing operation).
// Samples are stored unpremultiplied, rows from the top. A value type; not
// shared between threads while it is drawn into.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/finder/Color.h"
#include "platform/finder/Geometry.h"

namespace vantle::platform {

// The operations by their values in the drawing system.
enum class CompositingOperation { clear = 0, copy = 1, sourceOver = 2, sourceIn = 3 };

struct Pixel {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

class Bitmap {
 public:
  // Widest and highest bitmap made; larger requests fail like an allocation would.
  static constexpr int maximumSide = 4096;

  // A transparent bitmap whose size in points equals its pixel size. None when
  // either side is not positive or above maximumSide.
  [[nodiscard]] static std::optional<Bitmap> make(int pixelsWide, int pixelsHigh);

  [[nodiscard]] int pixelsWide() const { return width_; }
  [[nodiscard]] int pixelsHigh() const { return height_; }
  [[nodiscard]] Size size() const { return size_; }
  // The size in points; drawing maps points to pixels by pixels / points.
  void setSize(Size points) { size_ = points; }

  // x from the left, y from the top; outside the bitmap reads as transparent.
  [[nodiscard]] Pixel pixel(int x, int y) const;
  void setPixel(int x, int y, Pixel value);
  // Four bytes per pixel, rows from the top, no padding.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return samples_; }

  // Composites the colour over every pixel whose centre lies in the rectangle.
  void fill(Rect rect, Color color, CompositingOperation operation);
  // Draws the source scaled to the rectangle (an area average of the source
  // pixels each target pixel covers), upright.
  void draw(const Bitmap& source, Rect rect, CompositingOperation operation);

 private:
  Bitmap(int width, int height);
  struct PixelRange {
    int left, top, right, bottom;  // right and bottom exclusive
  };
  [[nodiscard]] PixelRange pixelRange(Rect rect) const;
  [[nodiscard]] PixelRange clipped(PixelRange range) const;
  void composite(int x, int y, const float premultiplied[4], CompositingOperation operation);

  int width_ = 0;
  int height_ = 0;
  Size size_;
  std::vector<std::uint8_t> samples_;
};

}  // namespace vantle::platform
