#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/base64.hpp"

namespace velamark::image_detail {

// An image handed to the writer row by row, 8 bits a sample: RGB (3 channels) or RGBA (4).
// `row` gives row y, either as a pointer into memory of its own that stays valid during the
// write, or written into `scratch` (width × channels bytes) and `scratch` returned. It is called
// from several threads at once, each row about twice, in no particular order.
struct PngRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 4;
  std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)> row;
};

// Writes a PNG of exactly IHDR (8 bits, RGB or RGBA, no interlacing), IDAT and IEND; none for
// an empty image or a size PNG cannot hold.
std::optional<Bytes> write_png(const PngRows& image);

// The same for RGBA pixels. The caller has checked that the buffer holds 4 × width × height
// bytes.
std::optional<Bytes> write_png_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba);

}  // namespace velamark::image_detail
