#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "image/rgba_image.hpp"

namespace velamark {

// Memory a single decode_png call may use, its output included: a small file that declares a
// huge image fails instead of exhausting memory.
inline constexpr std::size_t kPngDecodeMemoryLimit = 64u * 1024 * 1024;

// PNG bytes → 8-bit RGBA. Fails with capture_failed and the detail "png_decode" (unreadable
// header or data, memory limit), "png_size" (decoded size not computable) or "png_indexed".
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// RGBA pixels → PNG bytes holding only IHDR (RGBA, 8 bits, not interlaced), IDAT and IEND.
// Fails with capture_failed (no detail) for an empty image, a buffer of the wrong length or a
// writing failure.
Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgba);
inline Result<Bytes> encode_png(const RgbaImage& image) {
  return encode_png(image.width, image.height, image.pixels);
}

}  // namespace velamark
