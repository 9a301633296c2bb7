#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "image/rgba_image.hpp"

// The libpng reader shared by decode_png and normalize_image; they differ only in the memory
// limit, how 16-bit samples become 8-bit ones and how failures are reported.
namespace velamark::image_detail {

enum class PngReadFailure { decode, size, indexed };

struct PngReadOptions {
  std::size_t memory_limit = 0;
  bool scale_16 = false;  // scale 16-bit samples to 8 bits (else keep the high byte)
  bool want_exif = false;
};

struct PngReadResult {
  std::optional<PngReadFailure> failure;
  RgbaImage image;
  Bytes exif;  // the eXIf chunk's TIFF block when asked for and present
};

PngReadResult read_png(std::span<const std::uint8_t> input, const PngReadOptions& options);

}  // namespace velamark::image_detail
