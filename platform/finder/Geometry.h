#pragma once

// Sizes and rectangles in points, the drawing system's units. The origin is the
// lower left corner and y grows upward.

namespace vantle::platform {

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace vantle::platform
