#include "image/png_fast_reader.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/png_filters.hpp"

namespace velamark::image_detail {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Room kept for the general reader's own buffers (row buffers, inflate window, structures)
// when judging whether an image fits in the limit.
constexpr std::size_t kGeneralReaderReserve = 256 * 1024;
// libpng refuses outright any chunk larger than this, but for image data of a plausible size.
constexpr std::uint32_t kLargestChunk = 8000000;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

struct Chunk {
  const std::uint8_t* type;
  std::span<const std::uint8_t> data;
};

// Reads the chunk at `offset`, checking its bounds and CRC.
std::optional<Chunk> read_chunk(std::span<const std::uint8_t> input, std::size_t offset) {
  if (input.size() - offset < 12) {
    return std::nullopt;
  }
  const std::uint8_t* p = input.data() + offset;
  std::uint32_t length = be32(p);
  if (length > 0x7FFFFFFFu || input.size() - offset - 12 < length) {
    return std::nullopt;
  }
  std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, length + 4));
  if (crc != be32(p + 8 + length)) {
    return std::nullopt;
  }
  return Chunk{p + 4, std::span(p + 8, length)};
}

// libpng stops at a chunk whose type is not four ASCII letters.
bool has_valid_type(const Chunk& chunk) {
  for (int i = 0; i < 4; ++i) {
    std::uint8_t c = chunk.type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

bool is_type(const Chunk& chunk, const char* type) {
  return std::memcmp(chunk.type, type, 4) == 0;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The reader, writing into a buffer that `make_buffer(filtered size)` gives: the image ends up
// at its start, row after row, 3 or 4 bytes a pixel. Returns the number of channels, or 0 when
// the general reader must decide.
template <typename MakeBuffer>
unsigned read_into(std::span<const std::uint8_t> input, std::size_t memory_limit,
                   std::uint32_t& width_out, std::uint32_t& height_out,
                   const MakeBuffer& make_buffer) {
  if (input.size() < 8 || std::memcmp(input.data(), kSignature, 8) != 0) {
    return 0;
  }
  auto header = read_chunk(input, 8);
  if (!header || !is_type(*header, "IHDR") || header->data.size() != 13) {
    return 0;
  }
  const std::uint8_t* ihdr = header->data.data();
  const std::uint32_t width = be32(ihdr);
  const std::uint32_t height = be32(ihdr + 4);
  const int bit_depth = ihdr[8], color_type = ihdr[9];
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || bit_depth != 8 ||
      (color_type != 2 && color_type != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) {
    return 0;
  }

  const std::size_t channels = color_type == 6 ? 4 : 3;
  const std::uint64_t row_bytes = std::uint64_t{width} * channels;
  const std::uint64_t filtered_size = (row_bytes + 1) * height;  // < 2^31 · 5 · 2^31: no overflow

  // Walk to the image data: only intact ancillary chunks may come first, and the IDAT chunks
  // must follow each other. Anything libpng might stop at is left to libpng.
  std::size_t offset = 8 + 25;
  std::size_t ancillary_bytes = 0;
  std::vector<std::span<const std::uint8_t>> idat;
  std::size_t compressed_size = 0;
  while (true) {
    auto chunk = read_chunk(input, offset);
    if (!chunk || !has_valid_type(*chunk)) {
      return 0;
    }
    offset += 12 + chunk->data.size();
    const bool image_data = is_type(*chunk, "IDAT");
    if (chunk->data.size() > kLargestChunk && (!image_data || chunk->data.size() > filtered_size)) {
      return 0;
    }
    if (image_data) {
      idat.push_back(chunk->data);
      compressed_size += chunk->data.size();
      continue;
    }
    if (!idat.empty()) {
      break;  // the first chunk after the image data
    }
    if ((chunk->type[0] & 0x20) == 0) {
      return 0;  // a critical chunk: IEND before any data, PLTE, another IHDR, …
    }
    if (is_type(*chunk, "tRNS")) {
      return 0;  // a transparent colour: libpng turns it into alpha
    }
    ancillary_bytes += chunk->data.size();
  }

  const std::uint64_t rgba_size = std::uint64_t{width} * height * 4;
  std::uint64_t needed =
      filtered_size + (idat.size() > 1 ? compressed_size : 0) + (channels == 3 ? rgba_size : 0);
  // What the general reader would need: the decoded rows, their pointer table, the ancillary
  // chunks it keeps and its own buffers. Only an image that fits both ways is read here.
  std::uint64_t general = row_bytes * height + std::uint64_t{height} * sizeof(void*) +
                          ancillary_bytes + 2 * (row_bytes + 1) + kGeneralReaderReserve;
  if (needed > memory_limit || general > memory_limit) {
    return 0;
  }

  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> compressed = idat.front();
  if (idat.size() > 1) {
    joined.reserve(compressed_size);
    for (auto part : idat) {
      joined.insert(joined.end(), part.begin(), part.end());
    }
    compressed = joined;
  }

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    return 0;
  }
  std::uint8_t* const buffer = make_buffer(static_cast<std::size_t>(filtered_size));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  if (libdeflate_zlib_decompress_ex(decompressor.get(), compressed.data(), compressed.size(),
                                    buffer, static_cast<std::size_t>(filtered_size), &consumed,
                                    &produced) != LIBDEFLATE_SUCCESS ||
      produced != filtered_size || consumed != compressed.size()) {
    return 0;
  }
  std::vector<std::uint8_t>().swap(joined);

  // Unfilter in place: row y moves down to y · row_bytes, just before its filtered form. Each
  // filtered row is first copied aside so that the unfiltering never reads what it writes; two
  // Paeth rows in a row are done together.
  const std::size_t stride = static_cast<std::size_t>(row_bytes);
  std::vector<std::uint8_t> aside(2 * (stride + 1));
  std::uint8_t* first = aside.data();
  std::uint8_t* second = aside.data() + stride + 1;
  for (std::size_t y = 0; y < height;) {
    const std::uint8_t* filtered = buffer + y * (stride + 1);
    std::uint8_t* out = buffer + y * stride;
    const std::uint8_t* prev = y == 0 ? nullptr : out - stride;
    if (y + 1 < height && filtered[0] == kFilterPaeth && filtered[stride + 1] == kFilterPaeth &&
        prev != nullptr && channels == 4) {
      std::memcpy(first, filtered, 2 * (stride + 1));
      unfilter_paeth_rows(first + 1, second + 1, prev, stride, channels, out, out + stride);
      y += 2;
      continue;
    }
    std::memcpy(first, filtered, stride + 1);
    if (!unfilter_row(first[0], first + 1, prev, stride, channels, out)) {
      return 0;
    }
    ++y;
  }

  width_out = width;
  height_out = height;
  return static_cast<unsigned>(channels);
}

// RGB rows (3 bytes a pixel) → RGBA, opaque.
void widen_to_rgba(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* rgba) {
  for (std::size_t i = 0; i < pixels; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
}

}  // namespace

std::optional<RgbaImage> fast_read_png(std::span<const std::uint8_t> input,
                                       std::size_t memory_limit) {
  std::vector<std::uint8_t> buffer;
  RgbaImage image;
  const unsigned channels =
      read_into(input, memory_limit, image.width, image.height, [&](std::size_t size) {
        buffer.resize(size);
        return buffer.data();
      });
  if (channels == 0) {
    return std::nullopt;
  }
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (channels == 4) {
    buffer.resize(pixels * 4);
    image.pixels = std::move(buffer);
    return image;
  }
  image.pixels.resize(pixels * 4);
  widen_to_rgba(buffer.data(), pixels, image.pixels.data());
  return image;
}

std::optional<RawRgba> fast_read_png_raw(std::span<const std::uint8_t> input,
                                         std::size_t memory_limit) {
  RawRgba image;
  const unsigned channels =
      read_into(input, memory_limit, image.width, image.height, [&](std::size_t size) {
        image.pixels.reset(new std::uint8_t[size]);
        return image.pixels.get();
      });
  if (channels == 0) {
    return std::nullopt;
  }
  if (channels == 3) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::unique_ptr<std::uint8_t[]> rgba(new std::uint8_t[pixels * 4]);
    widen_to_rgba(image.pixels.get(), pixels, rgba.get());
    image.pixels = std::move(rgba);
  }
  return image;
}

}  // namespace velamark::image_detail
