#pragma once

#include <cstdint>
#include <span>

#include "image/rgba_image.hpp"

namespace velamark::image_detail {

// The orientation value (1 to 8) of an EXIF block: a TIFF structure, optionally preceded by
// the "Exif\0\0" header of a JPEG APP1 segment. 1 (upright) when the block holds no valid
// orientation.
int exif_orientation(std::span<const std::uint8_t> exif);

// Turns and mirrors the pixels as EXIF defines the orientation value; values outside 2 to 8
// leave the image as it is.
void apply_orientation(RgbaImage& image, int orientation);

}  // namespace velamark::image_detail
