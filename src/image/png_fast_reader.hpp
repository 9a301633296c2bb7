#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/rgba_image.hpp"

namespace velamark::image_detail {

// A quick reader for the common screenshot PNG: 8-bit RGB or RGBA, not interlaced, without a
// transparency chunk, every chunk intact. It inflates the image data in one pass with libdeflate
// and unfilters it in place. Whatever it does not recognise as such a PNG, or cannot fit in
// `memory_limit` together with what the general reader would need, it leaves to the general reader
// (nothing is returned): the general reader alone decides what is broken, so both readers give the
// same verdicts.
std::optional<RgbaImage> fast_read_png(std::span<const std::uint8_t> input,
                                       std::size_t memory_limit);

// The same into memory that is not cleared first (a vector's is, which for a screenshot costs
// a pass over 20 MB): for pictures decoded only to be painted on and encoded again.
std::optional<RawRgba> fast_read_png_raw(std::span<const std::uint8_t> input,
                                         std::size_t memory_limit);

}  // namespace velamark::image_detail
