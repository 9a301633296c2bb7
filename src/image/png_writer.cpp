#include "image/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/parallel.hpp"
#include "image/png_deflate.hpp"
#include "image/png_filters.hpp"

namespace velamark::image_detail {
namespace {

// The image is cut into bands of whole rows that are filtered and compressed on separate cores.
// Every band is a run of deflate blocks with an empty stored block at its end (a sync flush),
// so the bands joined in order form one deflate stream; the zlib header goes before the first
// band and the Adler-32 of the whole (combined from the bands' own) after the last. The bands
// are joined into IDAT chunks of up to kIdatBytes each.
// Small bands keep all cores busy even when some are taken by other work. Run-length matching
// keeps no dictionary worth carrying over, so starting afresh in every band costs nothing but
// the few bytes of each flush marker; on filtered screenshots it compresses about as well as
// zlib's level 6 at a small part of the time.
constexpr std::size_t kBandBytes = 256u << 10;  // unfiltered bytes per band, about
// Large enough that a screenshot's data is one chunk or a few (every chunk costs 12 bytes),
// small enough for readers that hold a whole chunk in memory.
constexpr std::size_t kIdatBytes = 1u << 20;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fast

// A buffer whose bytes are not cleared first: every byte is written before it is read.
struct RawBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  explicit RawBuffer(std::size_t n) : bytes(new std::uint8_t[n]), size(n) {}
  std::uint8_t* data() const { return bytes.get(); }
};

void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

void append_be32(Bytes& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  put_be32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void append_chunk(Bytes& out, const char* type, const std::uint8_t* data, std::size_t length) {
  append_be32(out, static_cast<std::uint32_t>(length));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (length > 0) {
    out.insert(out.end(), data, data + length);
  }
  append_be32(
      out, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + start, out.size() - start)));
}

bool valid_size(std::uint32_t width, std::uint32_t height, unsigned channels) {
  // PNG allows at most 2^31 − 1 in either direction.
  return width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu && width != 0 && height != 0 &&
         (channels == 3 || channels == 4);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::uint32_t png_band_rows(std::uint32_t width, unsigned channels) {
  const std::size_t row_bytes = std::size_t{width} * channels;
  return static_cast<std::uint32_t>(
      std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(row_bytes, 1), 1, 0x7FFFFFFFu));
}

std::optional<PngBand> encode_png_band(const PngRows& image, std::uint32_t first_row,
                                       std::uint32_t rows, bool last) noexcept {
  try {
    const std::size_t row_bytes = std::size_t{image.width} * image.channels;
    const std::size_t filtered_row = row_bytes + 1;
    const std::size_t filtered_size = filtered_row * rows;
    RawBuffer filtered(filtered_size);
    // Rows that the source makes rather than lends are made here, the one above first.
    RawBuffer scratch(row_bytes * 2);
    std::uint8_t* spare[2] = {scratch.data(), scratch.data() + row_bytes};
    int next_spare = 0;
    const std::uint8_t* above = nullptr;
    if (first_row > 0) {
      above = image.row(first_row - 1, spare[next_spare]);
      next_spare ^= 1;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = image.row(first_row + r, spare[next_spare]);
      if (row == spare[next_spare])
        next_spare ^= 1;
      choose_and_filter_row(row, above, row_bytes, image.channels,
                            filtered.data() + r * filtered_row);
      above = row;
    }
    PngBand band;
    band.first_row = first_row;
    band.rows = rows;
    band.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, filtered.data(), filtered_size));
    RawBuffer compressed(deflate_runs_bound(filtered_size));
    const std::size_t size = deflate_runs(filtered.data(), filtered_size, last, compressed.data());
    band.compressed.assign(compressed.data(), compressed.data() + size);
    return band;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bytes> assemble_png(std::uint32_t width, std::uint32_t height, unsigned channels,
                                  std::span<const PngBand* const> bands) {
  if (!valid_size(width, height, channels) || bands.empty()) {
    return std::nullopt;
  }
  const std::size_t filtered_row = std::size_t{width} * channels + 1;
  std::uint32_t adler = 1;
  std::size_t total = 8 + 25 + 12 + sizeof kZlibHeader + 4;
  for (const PngBand* band : bands) {
    if (band->compressed.size() > 0x7FFFFFFFu - 8) {
      return std::nullopt;
    }
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band->adler, static_cast<z_off_t>(filtered_row * band->rows)));
    total += band->compressed.size() + 12;
  }

  Bytes out;
  out.reserve(total);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.insert(out.end(), kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;                      // bits per sample
  ihdr[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // The zlib stream: its header, the bands in order, then the Adler-32 of all filtered rows.
  // Whole bands go into each IDAT chunk; a band larger than a chunk's size has one of its own.
  std::size_t next = 0;
  while (next < bands.size()) {
    const std::size_t chunk_start = out.size();
    out.resize(chunk_start + 8);
    std::memcpy(out.data() + chunk_start + 4, "IDAT", 4);
    if (next == 0) {
      out.insert(out.end(), kZlibHeader, kZlibHeader + sizeof kZlibHeader);
    }
    do {
      const Bytes& data = bands[next++]->compressed;
      out.insert(out.end(), data.begin(), data.end());
    } while (next < bands.size() &&
             out.size() - chunk_start - 8 + bands[next]->compressed.size() <= kIdatBytes);
    if (next == bands.size()) {
      append_be32(out, adler);
    }
    const std::size_t length = out.size() - chunk_start - 8;
    if (length > 0x7FFFFFFFu) {
      return std::nullopt;
    }
    put_be32(out.data() + chunk_start, static_cast<std::uint32_t>(length));
    append_be32(out, static_cast<std::uint32_t>(
                         libdeflate_crc32(0, out.data() + chunk_start + 4, length + 4)));
  }
  append_chunk(out, "IEND", nullptr, 0);
  return out;
}

bool decode_png_band(const PngBand& band, std::uint32_t width, unsigned channels,
                     const std::uint8_t* above, std::uint8_t* out) {
  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t filtered_size = (row_bytes + 1) * band.rows;
  // A band that is not the last ends without a final block, which the decompressor needs: one
  // that is empty (a fixed block holding only its end) is put after it.
  Bytes stream;
  stream.reserve(band.compressed.size() + 2);
  stream.assign(band.compressed.begin(), band.compressed.end());
  stream.push_back(0x03);
  stream.push_back(0x00);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    return false;
  }
  RawBuffer filtered(filtered_size);
  std::size_t produced = 0;
  if (libdeflate_deflate_decompress(decompressor.get(), stream.data(), stream.size(),
                                    filtered.data(), filtered_size,
                                    &produced) != LIBDEFLATE_SUCCESS ||
      produced != filtered_size) {
    return false;
  }
  for (std::uint32_t r = 0; r < band.rows; ++r) {
    const std::uint8_t* in = filtered.data() + r * (row_bytes + 1);
    std::uint8_t* row = out + r * row_bytes;
    if (!unfilter_row(in[0], in + 1, above, row_bytes, channels, row)) {
      return false;
    }
    above = row;
  }
  return true;
}

std::optional<Bytes> write_png_rgba(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  PngRows image;
  image.width = width;
  image.height = height;
  image.channels = 4;
  image.row = [&](std::uint32_t y, std::uint8_t*) { return rgba.data() + y * row_bytes; };
  return write_png(image);
}

std::optional<Bytes> write_png(const PngRows& image) {
  if (!valid_size(image.width, image.height, image.channels)) {
    return std::nullopt;
  }
  const std::uint32_t rows_per_band = png_band_rows(image.width, image.channels);
  std::vector<std::optional<PngBand>> bands;
  bands.resize((image.height - 1) / rows_per_band + 1);
  run_in_parallel(bands.size(), [&](std::size_t i) {
    const std::uint32_t first = static_cast<std::uint32_t>(i * rows_per_band);
    bands[i] = encode_png_band(image, first, std::min(rows_per_band, image.height - first),
                               i + 1 == bands.size());
  });
  std::vector<const PngBand*> parts;
  parts.reserve(bands.size());
  for (const auto& band : bands) {
    if (!band) {
      return std::nullopt;
    }
    parts.push_back(&*band);
  }
  return assemble_png(image.width, image.height, image.channels, parts);
}

}  // namespace velamark::image_detail
