/*
 * Decodes PNG data into a Bitmap through libpng's simplified interface. The header is read first,
 * so the dimensions are checked before they size the sample buffer. The samples are then converted
 * to RGBA and copied pixel by pixel.
 */
#include "platform/finder/Png.h"

#include <png.h>

#include <vector>

#include "platform/posix/Posix.h"

namespace vantle::platform::Png {
namespace {

// Frees libpng's read state on every path out.
class ImageReader {
 public:
  ImageReader() {
    // libpng rejects a png_image with the wrong version, and needs the other fields zero, which
    // the member's braces see to.
    image_.version = PNG_IMAGE_VERSION;
  }
  // A copy would share libpng's internal state, and both destructors would free it.
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  ~ImageReader() { png_image_free(&image_); }
  png_image& operator*() { return image_; }

 private:
  png_image image_{};
};

}  // namespace

std::optional<Bitmap> decode(std::span<const std::byte> bytes) {
  ImageReader reader;
  png_image& image = *reader;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > Bitmap::maximumSide ||
      image.height > Bitmap::maximumSide) {
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> samples(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first, so one running index can walk the
  // samples below.
  if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) return std::nullopt;

  std::optional<Bitmap> bitmap = Bitmap::make(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!bitmap) return std::nullopt;
  std::size_t at = 0;
  for (int y = 0; y < bitmap->pixelsHigh(); ++y) {
    for (int x = 0; x < bitmap->pixelsWide(); ++x, at += 4) {
      bitmap->setPixel(x, y, {samples[at], samples[at + 1], samples[at + 2], samples[at + 3]});
    }
  }
  return bitmap;
}

std::optional<Bitmap> readFile(const std::string& path) {
  const PosixResult<WholeFile> file = Posix::readWholeAt(workingFolder(), path, maximumFileBytes, Follow::yes);
  if (!file) return std::nullopt;
  return decode(std::as_bytes(std::span(file->bytes)));
}

}  // namespace vantle::platform::Png
