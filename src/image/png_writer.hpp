#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/base64.hpp"

namespace velamark::image_detail {

// Writes a PNG of exactly IHDR (RGBA, 8 bits, no interlacing), IDAT and IEND. The caller has
// checked that the sizes are non-zero and that the buffer holds 4 × width × height bytes.
std::optional<Bytes> write_png_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba);

}  // namespace velamark::image_detail
