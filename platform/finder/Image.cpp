/*
 * Loads a named image from its 1x and 2x PNG files and picks which bitmap to draw. Bundle supplies
 * the paths and Png the pixels, and a file that is absent or does not decode is skipped. Drawing
 * converts the rectangle from points to target pixels, and bestRepresentation chooses by that
 * size.
 */
#include "platform/finder/Image.h"

#include <cmath>
#include <string>

#include "platform/finder/Png.h"

namespace vantle::platform {

Image::Image(Size size, std::vector<Bitmap> representations)
    : size_(size), representations_(std::move(representations)) {}

std::optional<Image> Image::named(const Bundle& bundle, std::string_view name) {
  std::vector<Bitmap> representations;
  std::optional<Size> size;
  for (const int scale : {1, 2}) {
    const std::string file = scale == 1 ? std::string(name) : std::string(name) + "@2x";
    const std::optional<std::string> path = bundle.pathForResource(file, "png");
    if (!path) continue;
    std::optional<Bitmap> bitmap = Png::readFile(*path);
    if (!bitmap) continue;
    const Size points{double(bitmap->pixelsWide()) / scale, double(bitmap->pixelsHigh()) / scale};
    // A 36x36 pixel @2x file gives 18x18 points and agrees with an 18x18 pixel 1x file; a 35 pixel
    // side gives 17.5, and the whole image is refused.
    if (size && *size != points) return std::nullopt;
    size = points;
    bitmap->setSize(points);
    representations.push_back(std::move(*bitmap));
  }
  if (!size) return std::nullopt;
  return Image(*size, std::move(representations));
}

const Bitmap* Image::bestRepresentation(int pixelsWide, int pixelsHigh) const {
  const Bitmap* best = nullptr;
  for (const Bitmap& candidate : representations_) {
    const bool bigEnough = candidate.pixelsWide() >= pixelsWide && candidate.pixelsHigh() >= pixelsHigh;
    if (best == nullptr) {
      best = &candidate;
      continue;
    }
    const bool bestBigEnough = best->pixelsWide() >= pixelsWide && best->pixelsHigh() >= pixelsHigh;
    const bool smaller = candidate.pixelsWide() < best->pixelsWide();
    // With bitmaps 16 and 32 pixels square, a request for 20 takes the 32, and so does one for 64,
    // as the larger of two that are too small. Only widths rank the candidates.
    if ((bigEnough && (!bestBigEnough || smaller)) || (!bigEnough && !bestBigEnough && !smaller)) best = &candidate;
  }
  return best;
}

void Image::draw(Bitmap& target, Rect rect, CompositingOperation operation) const {
  const double scaleX = target.size().width > 0 ? target.pixelsWide() / target.size().width : 1;
  const double scaleY = target.size().height > 0 ? target.pixelsHigh() / target.size().height : 1;
  // Rounded up, so that 16.5 pixels asks for 17 and a 16 pixel bitmap does not count as big
  // enough.
  const Bitmap* representation = bestRepresentation(static_cast<int>(std::ceil(rect.width * scaleX)),
                                                    static_cast<int>(std::ceil(rect.height * scaleY)));
  if (representation != nullptr) target.draw(*representation, rect, operation);
}

}  // namespace vantle::platform
