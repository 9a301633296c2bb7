#pragma once

#include <cstdint>

#include "core/base64.hpp"
#include "image/rgba_image.hpp"
#include "screenshot_image.hpp"

namespace velamark::bench {

inline constexpr std::uint32_t kScreenshotWidth = 2880;
inline constexpr std::uint32_t kScreenshotHeight = 1800;

// The 2880 × 1800 screenshot, made once.
const RgbaImage& screenshot();

// libpng's writer with its default compression and filters: the reference point the project's
// own encoder is measured against, and the stand-in for the PNGs the service sends back.
Bytes libpng_default_encode(const RgbaImage& image);

// libpng's simplified reader.
RgbaImage libpng_simple_decode(const Bytes& png);

// The screenshot as the service would send it.
const Bytes& service_png();

}  // namespace velamark::bench
