#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "image/image_limits.hpp"
#include "image/rgba_image.hpp"

// Decoders of the formats an image file may hold besides PNG. Each returns the stored pixels as
// 8-bit RGBA together with the orientation the file declares (1 when it declares none). A
// declared size beyond kMaxImagePixels is too large (too_large "file_size") before anything of
// that size is allocated; content that cannot be decoded within `allocation_limit` bytes is
// image_unsupported "decode".
namespace velamark::image_detail {

struct OrientedImage {
  RgbaImage image;
  int orientation = 1;
};

Result<OrientedImage> decode_jpeg(std::span<const std::uint8_t> data, std::size_t allocation_limit);
Result<OrientedImage> decode_webp(std::span<const std::uint8_t> data, std::size_t allocation_limit);
Result<OrientedImage> decode_tiff(std::span<const std::uint8_t> data, std::size_t allocation_limit);

// What an image file that cannot be decoded gives.
AppError undecodable_image();

// The size an image declares, checked before its pixels are allocated: none is undecodable,
// more than kMaxImagePixels is too large, as a file over the size limit is.
Status check_declared_size(std::uint64_t width, std::uint64_t height);

// 4 × width × height when it fits in `limit`.
std::optional<std::size_t> rgba_size_within(std::uint64_t width, std::uint64_t height,
                                            std::size_t limit);

}  // namespace velamark::image_detail
