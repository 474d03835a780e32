#pragma once

// A colour in the device RGB space, components from 0 to 1, alpha not premultiplied.

namespace vantle::platform {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;

  // The colour of primary text: black at 85 % opacity, as the light appearance draws it.
  [[nodiscard]] static constexpr Color labelColor() { return {0, 0, 0, 0.85}; }
};

}  // namespace vantle::platform
