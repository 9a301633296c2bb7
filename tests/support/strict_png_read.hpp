#pragma once

// libpng's own reading of a PNG, refusing any warning: the check that a file our writer made is
// one other programs read as we meant it.
#include <png.h>

#include <optional>

#include "core/base64.hpp"
#include "image/rgba_image.hpp"

namespace velamark::testing {

inline std::optional<RgbaImage> strict_libpng_read(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0 ||
      image.warning_or_error != 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace velamark::testing
