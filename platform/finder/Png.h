#pragma once

// PNG images read with libpng into bitmaps. Pure apart from readFile.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/finder/Bitmap.h"

namespace vantle::platform::Png {

// The largest file readFile takes; an image resource is a few kilobytes.
inline constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

// The image as RGBA, its size in points equal to its pixels. None when the bytes
// hold no valid PNG image data (what follows the image data is not read) or the
// image is larger than Bitmap::maximumSide.
[[nodiscard]] std::optional<Bitmap> decode(std::span<const std::byte> bytes);

// decode of the file's contents; none when it cannot be read or is too large.
[[nodiscard]] std::optional<Bitmap> readFile(const std::string& path);

}  // namespace vantle::platform::Png
