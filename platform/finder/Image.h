#pragma once

// An image: a size in points and one or more bitmap representations of it
// (a 1x and a 2x bitmap, say). A value type.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/finder/Bitmap.h"
#include "platform/finder/Bundle.h"
#include "platform/finder/Geometry.h"

namespace vantle::platform {

class Image {
 public:
  // Each representation keeps its own size in points.
  Image(Size size, std::vector<Bitmap> representations);

  // The bundle's image resource <name>.png (1x) and <name>@2x.png (2x), either or
  // both; its size in points is that of the first found. None when neither exists
  // or decodes, or when the two disagree on their size in points.
  [[nodiscard]] static std::optional<Image> named(const Bundle& bundle, std::string_view name);

  [[nodiscard]] Size size() const { return size_; }
  [[nodiscard]] const std::vector<Bitmap>& representations() const { return representations_; }

  // The representation to draw into that many pixels: the smallest at least that
  // large, else the largest. Null when there is none.
  [[nodiscard]] const Bitmap* bestRepresentation(int pixelsWide, int pixelsHigh) const;

  // Draws the best representation for the rectangle's pixels in the target.
  void draw(Bitmap& target, Rect rect, CompositingOperation operation) const;

 private:
  Size size_;
  std::vector<Bitmap> representations_;
};

}  // namespace vantle::platform
