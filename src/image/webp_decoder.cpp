/*
 * Decodes a WebP held in memory into 8-bit RGBA with libwebp after checking its declared size
 * against the limits. It also reads the orientation from the container's first EXIF chunk, leaving
 * the pixels as stored.
 */
#include <webp/decode.h>

#include <cstring>

#include "image/decoders.hpp"
#include "image/orientation.hpp"

namespace velamark::image_detail {
namespace {

std::uint32_t little_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The orientation stored in the RIFF container's EXIF chunk, if any.
int webp_orientation(std::span<const std::uint8_t> data) {
  std::size_t offset = 12;  // "RIFF", size, "WEBP"
  // Each chunk is a four-byte tag, a little-endian length and that many bytes padded to even, so a
  // 5-byte chunk advances the offset by 8 + 5 + 1 = 14. A length running past the data ends the
  // search with 1.
  while (offset <= data.size() && data.size() - offset >= 8) {
    const std::uint8_t* chunk = data.data() + offset;
    std::uint64_t length = little_u32(chunk + 4);
    if (length > data.size() - offset - 8) {
      return 1;
    }
    if (std::memcmp(chunk, "EXIF", 4) == 0) {
      return exif_orientation(std::span(chunk + 8, static_cast<std::size_t>(length)));
    }
    offset += 8 + static_cast<std::size_t>(length) + (length & 1);
  }
  return 1;
}

}  // namespace

Result<OrientedImage> decode_webp(std::span<const std::uint8_t> data,
                                  std::size_t allocation_limit) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK ||
      features.width <= 0 || features.height <= 0) {
    return undecodable_image();
  }
  VELAMARK_TRY(check_declared_size(static_cast<std::uint64_t>(features.width),
                                   static_cast<std::uint64_t>(features.height)));
  // A lossless image is decoded through a full-size ARGB buffer of the decoder's own, so it
  // needs about twice the output.
  const std::size_t copies = features.format == 2 ? 2 : 1;
  auto size =
      rgba_size_within(static_cast<std::uint64_t>(features.width),
                       static_cast<std::uint64_t>(features.height), allocation_limit / copies);
  if (!size) {
    return undecodable_image();
  }
  OrientedImage result;
  result.image.width = static_cast<std::uint32_t>(features.width);
  result.image.height = static_cast<std::uint32_t>(features.height);
  result.image.pixels.assign(*size, 0);
  // Rows are written 4 × width bytes apart straight into the result, which holds *size bytes.
  if (WebPDecodeRGBAInto(data.data(), data.size(), result.image.pixels.data(), *size,
                         features.width * 4) == nullptr) {
    return undecodable_image();
  }
  result.orientation = webp_orientation(data);
  return result;
}

}  // namespace velamark::image_detail
