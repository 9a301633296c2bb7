#pragma once

#include <cstddef>
#include <cstdint>

namespace velamark {

// Memory the decoder of normalize_image may allocate; width and height are otherwise free.
inline constexpr std::size_t kNormalizeAllocationLimit = 512u * 1024 * 1024;

// The largest image the flows work on, in pixels: what normalize_image can produce within its
// allocation limit as 8-bit RGBA. A review never holds a larger one: the service's reply is
// refused when its image declares more, before anything is decoded.
inline constexpr std::uint64_t kMaxImagePixels = kNormalizeAllocationLimit / 4;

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
