/*
 * Encodes an RGBA image as a minimal PNG. Each row gets filter byte 0, all rows are deflated as
 * one zlib stream, and the signature is followed by IHDR, IDAT and IEND chunks, each written as a
 * big-endian length, the type, the data and a CRC-32.
 */
#include <zlib.h>

#include <cstdint>
#include <string>

#include "activity/tray_artwork.hpp"

namespace velamark {

namespace {

// Most significant byte first, as PNG stores all integers.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  // The CRC covers the type and the data but not the length.
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string encode_rgba_png(const RgbaImage& image) {
  std::string raw;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  // Each row is one filter byte plus width times 4: for 44 x 44 that is 44 rows of 177 bytes, 7788
  // in all.
  raw.reserve((stride + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(image.pixels.data()) + y * stride, stride);
  }
  // compressBound gives the worst case; compress2 writes the real size back and the buffer is cut
  // to it.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_BEST_COMPRESSION);
  packed.resize(packed_size);

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace velamark
