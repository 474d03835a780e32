/*
 * Fills rectangles and draws scaled bitmaps into an RGBA sample buffer. Both fill and draw turn a
 * rectangle in points, with y running upwards, into a pixel range with rows counted from the top,
 * cut it to the bitmap and send the pixels through composite. Colour is blended premultiplied but
 * stored unpremultiplied, so composite converts on the way in and out. The range depends on size_,
 * so setSize must come before the drawing it is meant to scale.
 */
#include "platform/finder/Bitmap.h"

#include <algorithm>
#include <cmath>

namespace vantle::platform {
namespace {

std::uint8_t toByte(float value) {
  // Rounds to the nearest step: 0.5 becomes 127.5 and then 128, where a plain cast would give 127.
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255.0F));
}

}  // namespace

Bitmap::Bitmap(int width, int height)
    : width_(width),
      height_(height),
      size_{static_cast<double>(width), static_cast<double>(height)},
      samples_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0) {}

std::optional<Bitmap> Bitmap::make(int pixelsWide, int pixelsHigh) {
  if (pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > maximumSide || pixelsHigh > maximumSide) {
    return std::nullopt;
  }
  return Bitmap(pixelsWide, pixelsHigh);
}

Pixel Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
  return {samples_[at], samples_[at + 1], samples_[at + 2], samples_[at + 3]};
}

void Bitmap::setPixel(int x, int y, Pixel value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
  samples_[at] = value.red;
  samples_[at + 1] = value.green;
  samples_[at + 2] = value.blue;
  samples_[at + 3] = value.alpha;
}

Bitmap::PixelRange Bitmap::pixelRange(Rect rect) const {
  // A bitmap without extent in points has no scale; the empty range makes fill and draw do nothing
  // instead of dividing by zero.
  if (size_.width <= 0 || size_.height <= 0) return {0, 0, 0, 0};
  const double scaleX = width_ / size_.width;
  const double scaleY = height_ / size_.height;
  // A pixel belongs to the rectangle when its centre does: round the edges. Kept
  // within a margin of the bitmap so that the numbers stay far from overflow.
  const double limit = 4.0 * maximumSide;
  const auto column = [&](double x) { return static_cast<int>(std::clamp(std::round(x * scaleX), -limit, limit)); };
  const auto rowFromTop = [&](double y) {
    return static_cast<int>(std::clamp(std::round(height_ - y * scaleY), -limit, limit));
  };
  // The rectangle's upper edge, y + height, gives the top row. With 32 by 32 pixels over 16 by 16
  // points, x 2, y 3, width 4 and height 5 become columns 4 to 12 and rows 16 to 26, ends
  // exclusive.
  return {column(rect.x), rowFromTop(rect.y + rect.height), column(rect.x + rect.width), rowFromTop(rect.y)};
}

Bitmap::PixelRange Bitmap::clipped(PixelRange range) const {
  return {std::max(range.left, 0), std::max(range.top, 0), std::min(range.right, width_),
          std::min(range.bottom, height_)};
}

void Bitmap::composite(int x, int y, const float source[4], CompositingOperation operation) {
  const Pixel old = pixel(x, y);
  const float destinationAlpha = old.alpha / 255.0F;
  const float destination[4] = {old.red / 255.0F * destinationAlpha, old.green / 255.0F * destinationAlpha,
                                old.blue / 255.0F * destinationAlpha, destinationAlpha};
  float result[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    switch (operation) {
      case CompositingOperation::clear: result[i] = 0; break;
      case CompositingOperation::copy: result[i] = source[i]; break;
      // Half-transparent red over opaque blue: {0.5, 0, 0, 0.5} + {0, 0, 1, 1} * 0.5 gives {0.5,
      // 0, 0.5, 1}, stored as 128, 0, 128, 255.
      case CompositingOperation::sourceOver: result[i] = source[i] + destination[i] * (1 - source[3]); break;
      // Scales by the destination's coverage, so an opaque fill with this operation recolours a
      // shape already drawn.
      case CompositingOperation::sourceIn: result[i] = source[i] * destination[3]; break;
    }
  }
  const float alpha = result[3];
  // Avoids dividing by zero; the colour of a fully transparent pixel is not kept.
  if (alpha <= 0) {
    setPixel(x, y, {});
    return;
  }
  setPixel(x, y, {toByte(result[0] / alpha), toByte(result[1] / alpha), toByte(result[2] / alpha), toByte(alpha)});
}

void Bitmap::fill(Rect rect, Color color, CompositingOperation operation) {
  const auto alpha = static_cast<float>(std::clamp(color.alpha, 0.0, 1.0));
  const float source[4] = {static_cast<float>(std::clamp(color.red, 0.0, 1.0)) * alpha,
                           static_cast<float>(std::clamp(color.green, 0.0, 1.0)) * alpha,
                           static_cast<float>(std::clamp(color.blue, 0.0, 1.0)) * alpha, alpha};
  const PixelRange range = clipped(pixelRange(rect));
  for (int y = range.top; y < range.bottom; ++y) {
    for (int x = range.left; x < range.right; ++x) composite(x, y, source, operation);
  }
}

void Bitmap::draw(const Bitmap& source, Rect rect, CompositingOperation operation) {
  // The source maps onto the whole rectangle; only the part inside is drawn.
  const PixelRange range = pixelRange(rect);
  const int targetWidth = range.right - range.left;
  const int targetHeight = range.bottom - range.top;
  if (targetWidth <= 0 || targetHeight <= 0) return;
  // Source pixels per target pixel, taken from the unclipped range so that cutting off an edge
  // does not change the scale. Three source columns over two target columns give 1.5: the first
  // target column takes column 0 whole and half of column 1.
  const double stepX = double(source.width_) / targetWidth;
  const double stepY = double(source.height_) / targetHeight;
  const PixelRange visible = clipped(range);

  for (int y = visible.top; y < visible.bottom; ++y) {
    const double top = (y - range.top) * stepY;
    const double bottom = top + stepY;
    for (int x = visible.left; x < visible.right; ++x) {
      const double left = (x - range.left) * stepX;
      const double right = left + stepX;
      // Average the premultiplied source over the area this pixel covers.
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(top); sy < source.height_ && sy < bottom; ++sy) {
        const double coverY = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
        for (int sx = static_cast<int>(left); sx < source.width_ && sx < right; ++sx) {
          const double cover = coverY * (std::min<double>(sx + 1, right) - std::max<double>(sx, left));
          if (cover <= 0) continue;
          const Pixel p = source.pixel(sx, sy);
          // Weighting by alpha keeps transparent pixels from darkening the edges: opaque red next
          // to transparent, averaged evenly, stays pure red at alpha 0.5.
          const double a = p.alpha / 255.0;
          sum[0] += cover * a * p.red / 255.0;
          sum[1] += cover * a * p.green / 255.0;
          sum[2] += cover * a * p.blue / 255.0;
          sum[3] += cover * a;
          area += cover;
        }
      }
      if (area <= 0) continue;
      const float averaged[4] = {float(sum[0] / area), float(sum[1] / area), float(sum[2] / area),
                                 float(sum[3] / area)};
      composite(x, y, averaged, operation);
    }
  }
}

}  // namespace vantle::platform
