#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velamark {

// 8-bit RGBA pixels, rows top to bottom, alpha not premultiplied: the one in-memory image form
// the protection flows exchange.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 × width × height bytes

  std::size_t row_bytes() const { return std::size_t{width} * 4; }
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The same pixels in memory of their own that was not cleared before they were written: for a
// picture that is decoded only to be painted on and encoded again.
struct RawRgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::unique_ptr<std::uint8_t[]> pixels;  // 4 × width × height bytes

  std::size_t size() const { return std::size_t{width} * height * 4; }
};

}  // namespace velamark
