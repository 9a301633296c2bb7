/*
 * Reads the EXIF orientation and applies it to RGBA pixels. exif_orientation parses just enough
 * TIFF (byte-order mark, magic 42, first IFD offset, then that IFD's 12-byte entries) through
 * TiffReader's bounds-checked reads, and any malformed or missing piece gives 1. apply_orientation
 * builds a new buffer by mapping each output pixel back to its source pixel.
 */
#include "image/orientation.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace velamark::image_detail {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool little_endian)
      : data_(data), little_endian_(little_endian) {}

  bool u16(std::size_t offset, std::uint16_t* out) const {
    // Offset is tested first so size − offset cannot wrap: size 10 at offset 9 leaves 1 byte,
    // fewer than 2, so false.
    if (offset > data_.size() || data_.size() - offset < 2) {
      return false;
    }
    const std::uint8_t* p = data_.data() + offset;
    *out = little_endian_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                          : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    return true;
  }
  bool u32(std::size_t offset, std::uint32_t* out) const {
    if (offset > data_.size() || data_.size() - offset < 4) {
      return false;
    }
    const std::uint8_t* p = data_.data() + offset;
    *out = little_endian_ ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                             std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
                          : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                             std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool little_endian_;
};

}  // namespace

int exif_orientation(std::span<const std::uint8_t> exif) {
  static constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= sizeof kExifHeader &&
      std::memcmp(exif.data(), kExifHeader, sizeof kExifHeader) == 0) {
    // TIFF offsets count from the byte-order mark, so the APP1 header is stripped before any
    // offset is used.
    exif = exif.subspan(sizeof kExifHeader);
  }
  // Byte order, magic and the first IFD offset take 8 bytes.
  if (exif.size() < 8) {
    return 1;
  }
  bool little_endian;
  if (exif[0] == 'I' && exif[1] == 'I') {
    little_endian = true;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    little_endian = false;
  } else {
    return 1;
  }
  TiffReader tiff(exif, little_endian);
  std::uint16_t magic = 0;
  std::uint32_t ifd = 0;
  std::uint16_t entries = 0;
  // Only the first IFD is searched; an IFD offset past the end fails the entries read and gives 1.
  if (!tiff.u16(2, &magic) || magic != 42 || !tiff.u32(4, &ifd) || !tiff.u16(ifd, &entries)) {
    return 1;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries follow the 2-byte count, 12 bytes each: tag, type, count, then the value field,
    // whose first two bytes hold a single SHORT.
    std::size_t entry = std::size_t{ifd} + 2 + i * 12;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint16_t value = 0;
    if (!tiff.u16(entry, &tag) || !tiff.u16(entry + 2, &type) || !tiff.u32(entry + 4, &count) ||
        !tiff.u16(entry + 8, &value)) {
      return 1;
    }
    if (tag == kOrientationTag) {
      // The first orientation tag decides: a wrong type, count or value gives 1 rather than
      // searching on.
      return type == kTypeShort && count == 1 && value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

void apply_orientation(RgbaImage& image, int orientation) {
  if (orientation < 2 || orientation > 8 || image.pixels.empty()) {
    return;
  }
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  // Orientations 5 to 8 exchange width and height.
  const bool swaps = orientation >= 5;
  const std::size_t out_w = swaps ? h : w;
  const std::size_t out_h = swaps ? w : h;
  // Turning only moves pixels, so the buffer keeps its byte count.
  std::vector<std::uint8_t> out(image.pixels.size());
  const std::uint8_t* src = image.pixels.data();
  for (std::size_t y = 0; y < out_h; ++y) {
    std::uint8_t* dst = out.data() + y * out_w * 4;
    for (std::size_t x = 0; x < out_w; ++x, dst += 4) {
      // The source pixel (sx, sy) that lands at (x, y).
      std::size_t sx = 0;
      std::size_t sy = 0;
      switch (orientation) {
        case 2:  // mirror left to right
          sx = w - 1 - x, sy = y;
          break;
        case 3:  // turn 180°
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:  // mirror top to bottom
          sx = x, sy = h - 1 - y;
          break;
        case 5:  // turn 90° clockwise, then mirror: a transposition
          sx = y, sy = x;
          break;
        case 6:  // turn 90° clockwise
          // With w = 3, h = 2 the output is 2 wide; output (0, 0) takes source (0, 1), so the left
          // column read bottom to top becomes the top row.
          sx = y, sy = h - 1 - x;
          break;
        case 7:  // turn 270° clockwise, then mirror
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        default:  // 8: turn 270° clockwise
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(dst, src + (sy * w + sx) * 4, 4);
    }
  }
  image.pixels = std::move(out);
  // Width and height are set only after the pixels, from the swapped dimensions.
  image.width = static_cast<std::uint32_t>(out_w);
  image.height = static_cast<std::uint32_t>(out_h);
}

}  // namespace velamark::image_detail
