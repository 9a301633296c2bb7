#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "core/result.hpp"
#include "image/image_limits.hpp"
#include "image/pixel_shifts.hpp"
#include "image/rgba_image.hpp"

namespace velamark {

// The size the header (IHDR, the first chunk) declares, read without decoding anything; none
// when the bytes do not start with a PNG signature and a header chunk.
std::optional<ImageSize> png_declared_size(std::span<const std::uint8_t> png);

// PNG bytes → 8-bit RGBA. A header that declares more than kMaxImagePixels is refused before
// anything is decoded, and the decode stays within kPngDecodeMemoryLimit: a small file that
// declares a huge image fails instead of exhausting memory. Fails with capture_failed and the
// detail "png_decode" (unreadable header or data, too large), "png_size" (decoded size not
// computable) or "png_indexed".
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// decode_png into memory that is not cleared first (a vector's is: for a screenshot a pass over
// 20 MB): for a picture decoded only to be painted on and encoded again. Fails as decode_png
// does.
Result<RawRgba> decode_png_raw(std::span<const std::uint8_t> png);

// RGBA pixels → PNG bytes holding only IHDR (RGBA, 8 bits, not interlaced), IDAT and IEND.
// Fails with capture_failed (no detail) for an empty image, a buffer of the wrong length or a
// writing failure.
Result<Bytes> encode_png(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgba);
inline Result<Bytes> encode_png(const RgbaImage& image) {
  return encode_png(image.width, image.height, image.pixels);
}

// Opaque 32-bit pixels (4 × width × height bytes, rows top to bottom) → an RGB PNG (no alpha
// channel), each row converted on the core that compresses it. Fails as encode_png does.
Result<Bytes> encode_png_opaque(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> pixels, PixelShifts shifts);

}  // namespace velamark
