#include "image/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/parallel.hpp"
#include "image/png_filters.hpp"

namespace velamark::image_detail {
namespace {

// The image is cut into bands of whole rows that are filtered and compressed on separate cores.
// Every band is a run of deflate blocks with an empty stored block at its end (a sync flush),
// so the bands joined in order form one deflate stream; the zlib header goes before the first
// band and the Adler-32 of the whole (combined from the bands' own) after the last. Each band
// becomes its own IDAT chunk, whose CRC its worker computes.
// Small bands keep all cores busy even when some are taken by other work. Run-length matching
// keeps no dictionary worth carrying over, so starting afresh in every band costs nothing but
// the few bytes of each flush marker; on filtered screenshots it compresses about as well as
// zlib's level 6 at a third of the time.
constexpr std::size_t kBandBytes = 256u << 10;  // unfiltered bytes per band, about
constexpr int kCompressionLevel = 6;
constexpr int kStrategy = Z_RLE;
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fast

// A buffer whose bytes are not cleared first: every byte is written before it is read.
struct RawBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  explicit RawBuffer(std::size_t n) : bytes(new std::uint8_t[n]), size(n) {}
  std::uint8_t* data() const { return bytes.get(); }
};

struct Band {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  Bytes chunk;  // length field left for later, then "IDAT" and the band's compressed data
  std::uint32_t crc = 0;
  std::uint32_t adler = 1;
  std::size_t filtered_size = 0;
  bool ok = false;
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

struct DeflateStream {
  z_stream stream{};
  bool open = false;
  DeflateStream() {
    open = deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, -15, 8, kStrategy) == Z_OK;
  }
  ~DeflateStream() {
    if (open) {
      deflateEnd(&stream);
    }
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

void encode_band(Band& band, bool first, bool last, const PngRows& image) noexcept {
  try {
    const std::size_t row_bytes = std::size_t{image.width} * image.channels;
    const std::size_t filtered_row = row_bytes + 1;
    band.filtered_size = filtered_row * band.rows;
    RawBuffer filtered(band.filtered_size);
    // Rows that the source makes rather than lends are made here, the one above first.
    RawBuffer scratch(row_bytes * 2);
    std::uint8_t* spare[2] = {scratch.data(), scratch.data() + row_bytes};
    int next_spare = 0;
    const std::uint8_t* above = nullptr;
    if (band.first_row > 0) {
      above = image.row(band.first_row - 1, spare[next_spare]);
      next_spare ^= 1;
    }
    for (std::uint32_t r = 0; r < band.rows; ++r) {
      const std::uint8_t* row = image.row(band.first_row + r, spare[next_spare]);
      if (row == spare[next_spare])
        next_spare ^= 1;
      choose_and_filter_row(row, above, row_bytes, image.channels,
                            filtered.data() + r * filtered_row);
      above = row;
    }
    band.adler =
        static_cast<std::uint32_t>(libdeflate_adler32(1, filtered.data(), filtered.size));

    DeflateStream deflater;
    if (!deflater.open) {
      return;
    }
    const std::size_t header = 8 + (first ? sizeof kZlibHeader : 0);
    // deflateBound does not count the flush marker; leave room for it and a few bytes more.
    const std::size_t bound =
        deflateBound(&deflater.stream, static_cast<uLong>(filtered.size)) + 16;
    RawBuffer compressed(bound);
    z_stream& z = deflater.stream;
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size);
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(bound);
    int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if ((last && status != Z_STREAM_END) || (!last && status != Z_OK) || z.avail_in != 0 ||
        z.avail_out == 0) {
      return;
    }
    // Only what deflate wrote is kept; room for the Adler-32 the last band gets.
    band.chunk.reserve(header + z.total_out + 4);
    band.chunk.resize(header);
    std::memcpy(band.chunk.data() + 4, "IDAT", 4);
    if (first) {
      std::memcpy(band.chunk.data() + 8, kZlibHeader, sizeof kZlibHeader);
    }
    band.chunk.insert(band.chunk.end(), compressed.data(), compressed.data() + z.total_out);
    band.crc = static_cast<std::uint32_t>(
        libdeflate_crc32(0, band.chunk.data() + 4, band.chunk.size() - 4));
    band.ok = true;
  } catch (...) {
    band.ok = false;
  }
}

}  // namespace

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
  const std::uint32_t width = image.width, height = image.height;
  // PNG allows at most 2^31 − 1 in either direction.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || width == 0 || height == 0 ||
      (image.channels != 3 && image.channels != 4)) {
    return std::nullopt;
  }
  const std::size_t row_bytes = std::size_t{width} * image.channels;
  const std::size_t rows_per_band = std::max<std::size_t>(1, kBandBytes / row_bytes);
  std::vector<Band> bands;
  bands.reserve(height / rows_per_band + 1);
  for (std::size_t y = 0; y < height; y += rows_per_band) {
    Band band;
    band.first_row = static_cast<std::uint32_t>(y);
    band.rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_band, height - y));
    bands.push_back(std::move(band));
  }
  run_in_parallel(bands.size(), [&](std::size_t i) {
    encode_band(bands[i], i == 0, i + 1 == bands.size(), image);
  });

  std::uint32_t adler = 1;
  std::size_t total = 8 + 25 + 12 + 16;
  for (const Band& band : bands) {
    if (!band.ok || band.chunk.size() - 8 > 0x7FFFFFFFu) {
      return std::nullopt;
    }
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_size)));
    total += band.chunk.size() + 4;
  }

  Bytes out;
  out.reserve(total);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.insert(out.end(), kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = image.channels == 4 ? 6 : 2;  // RGBA or RGB
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    Band& band = bands[i];
    std::uint32_t crc = band.crc;
    if (i + 1 == bands.size()) {
      // The zlib stream ends with the Adler-32 of all filtered rows, inside the last IDAT.
      std::uint8_t checksum[4];
      put_be32(checksum, adler);
      band.chunk.insert(band.chunk.end(), checksum, checksum + 4);
      crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, checksum, 4));
    }
    put_be32(band.chunk.data(), static_cast<std::uint32_t>(band.chunk.size() - 8));
    out.insert(out.end(), band.chunk.begin(), band.chunk.end());
    append_be32(out, crc);
  }
  append_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace velamark::image_detail
