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

// The writer's unit of work: a band of whole rows, filtered (the first row against the row
// above it) and compressed on its own. Its deflate blocks start afresh and end on a whole byte,
// or with the final block in the image's last band, so the bands of an image joined in order
// are its one deflate stream. A band depends only on its rows and the row above: when those
// are unchanged, so is the band, and a PNG can be put together again from bands kept earlier.
struct PngBand {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  Bytes compressed;         // raw deflate, without the zlib header
  std::uint32_t adler = 1;  // of the filtered rows
};

// How many rows each band of an image of this width has (the last band may have fewer).
std::uint32_t png_band_rows(std::uint32_t width, unsigned channels);

// Band `first_row` … `first_row + rows − 1` of `image` (rows are asked for from first_row − 1
// on); `last` for the image's last band. None when memory runs out.
std::optional<PngBand> encode_png_band(const PngRows& image, std::uint32_t first_row,
                                       std::uint32_t rows, bool last) noexcept;

// The PNG of an image of this size made of `bands`, which are all its bands in order, as
// png_band_rows cuts it. None for a size PNG cannot hold.
std::optional<Bytes> assemble_png(std::uint32_t width, std::uint32_t height, unsigned channels,
                                  std::span<const PngBand* const> bands);

// The rows of a band made by encode_png_band, unfiltered into `out` (rows × width × channels
// bytes); `above` is the row above the band (null for the first band). False when the band is
// not one this writer made for that width.
bool decode_png_band(const PngBand& band, std::uint32_t width, unsigned channels,
                     const std::uint8_t* above, std::uint8_t* out);

}  // namespace velamark::image_detail
