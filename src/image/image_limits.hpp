#pragma once

#include <cstddef>
#include <cstdint>

namespace velamark {

// Memory the decoder of normalize_image may allocate; width and height are otherwise free.
inline constexpr std::size_t kNormalizeAllocationLimit = 512u * 1024 * 1024;

// The largest image the flows work on, in pixels: half of normalize_image's allocation limit as
// 8-bit RGBA, the other half being room for the decoders' own buffers (a progressive JPEG's
// coefficients, a lossless WebP's copy, a TIFF strip), so that every picture within the limit
// can be decoded and a larger one is too large rather than undecodable. Every decoder checks
// the declared size against it before allocating. A review never holds a larger one: the
// service's reply is refused when its image declares more, before anything is decoded.
inline constexpr std::uint64_t kMaxImagePixels = kNormalizeAllocationLimit / 8;

// Memory a single decode_png call may use, its output included: the largest image as RGBA and
// room for the decoder's own buffers, so that every image a review holds can be composed,
// copied and saved.
inline constexpr std::size_t kPngDecodeMemoryLimit =
    kMaxImagePixels * 4 + std::size_t{64} * 1024 * 1024;

// Width and height as an image's header declares them.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

inline bool within_image_limit(ImageSize size) {
  return size.width > 0 && size.height > 0 && size.pixels() <= kMaxImagePixels;
}

}  // namespace velamark
