#pragma once

#include <cstdint>

#include "image/rgba_image.hpp"

namespace velamark::bench {

// A deterministic screenshot-like RGBA image: window chrome and flat panels, lines of small
// glyph-like strokes, a sidebar gradient, a photo-like area with smooth shading and grain,
// buttons and a few anti-aliased edges.
RgbaImage make_screenshot(std::uint32_t width, std::uint32_t height);

}  // namespace velamark::bench
