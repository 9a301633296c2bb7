#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/rgba_image.hpp"

// Decoders of the formats an image file may hold besides PNG. Each returns the stored pixels as
// 8-bit RGBA together with the orientation the file declares (1 when it declares none), or
// nothing when the content cannot be decoded within `allocation_limit` bytes.
namespace velamark::image_detail {

struct OrientedImage {
  RgbaImage image;
  int orientation = 1;
};

std::optional<OrientedImage> decode_jpeg(std::span<const std::uint8_t> data,
                                         std::size_t allocation_limit);
std::optional<OrientedImage> decode_webp(std::span<const std::uint8_t> data,
                                         std::size_t allocation_limit);
std::optional<OrientedImage> decode_tiff(std::span<const std::uint8_t> data,
                                         std::size_t allocation_limit);

// 4 × width × height when it fits in `limit`.
std::optional<std::size_t> rgba_size_within(std::uint64_t width, std::uint64_t height,
                                            std::size_t limit);

}  // namespace velamark::image_detail
