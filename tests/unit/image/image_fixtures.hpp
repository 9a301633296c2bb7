#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"

// Small images written by the test itself with the reference libraries, so that every fixture
// shows exactly the property a test needs.
namespace velamark::testing {

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  int bit_depth = 8;
  bool interlaced = false;
  Bytes samples{};  // packed rows as the PNG stores them (big-endian 16-bit samples)
  std::vector<std::uint8_t> palette_rgb{};
  std::vector<std::uint8_t> palette_alpha{};                      // tRNS for a palette image
  int grey_transparent = -1;                                      // tRNS for a grey image
  std::optional<std::array<std::uint16_t, 3>> rgb_transparent{};  // tRNS for an RGB image
  Bytes exif{};
  int filters = -1;           // PNG_FILTER_* mask; libpng's choice when negative
  std::size_t idat_size = 0;  // largest IDAT chunk; libpng's default when 0
  bool with_text = false;     // a tEXt chunk before the image data
};
Bytes make_png(const PngSpec& spec);

// A PNG made of the signature, an IHDR for the given size and type, one IDAT with `idat` and
// IEND, all with correct CRCs: a cheap way to declare any size.
Bytes make_raw_png(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type,
                   const Bytes& idat);

// The zlib stream (RFC 1950) of `raw` at zlib's default level.
Bytes zlib_compress(const Bytes& raw);

// Baseline JPEG of RGB pixels; orientation > 0 adds an EXIF APP1 segment holding it.
Bytes make_jpeg(std::uint32_t width, std::uint32_t height, const Bytes& rgb, int orientation);

// Lossless WebP of RGBA pixels; orientation > 0 wraps it in an extended container with EXIF.
Bytes make_webp(std::uint32_t width, std::uint32_t height, const Bytes& rgba, int orientation);

// TIFF with 3 or 4 samples per pixel of 8 or 16 bits (16-bit samples in native order).
Bytes make_tiff(std::uint32_t width, std::uint32_t height, int samples_per_pixel, int bits,
                const Bytes& samples, int orientation);

// A little-endian TIFF block holding one orientation entry, as stored in EXIF.
Bytes exif_block(int orientation, bool with_exif_header);

}  // namespace velamark::testing
