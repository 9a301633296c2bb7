#pragma once

#include <cstddef>
#include <cstdint>

// PNG row filters (filter method 0) for 8-bit samples.
namespace velamark::image_detail {

enum PngFilter : std::uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// Writes the filter type byte and the filtered row to `out` (row_bytes + 1 bytes), choosing
// the filter whose output has the smallest sum of absolute values read as signed bytes (over
// samples of a long row). `prev` is null for the first row.
void choose_and_filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t row_bytes,
                           std::size_t bytes_per_pixel, std::uint8_t* out);

// Reverses the filter `type` for one row: reads `filtered`, writes `out`, which must not
// overlap it. `prev` is the previous unfiltered row or null. False for an unknown filter type.
bool unfilter_row(std::uint8_t type, const std::uint8_t* filtered, const std::uint8_t* prev,
                  std::size_t row_bytes, std::size_t bytes_per_pixel, std::uint8_t* out);

// Reverses two consecutive Paeth rows of 4-byte pixels together (faster than one after the
// other): `filtered0` below `prev` into `out0`, `filtered1` below that into `out1`; no output
// may overlap an input. False, with nothing written, for other pixel sizes or a first row.
bool unfilter_paeth_rows(const std::uint8_t* filtered0, const std::uint8_t* filtered1,
                         const std::uint8_t* prev, std::size_t row_bytes,
                         std::size_t bytes_per_pixel, std::uint8_t* out0, std::uint8_t* out1);

}  // namespace velamark::image_detail
