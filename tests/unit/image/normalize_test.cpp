#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "image/decoders.hpp"
#include "image/normalize.hpp"
#include "image/png_codec.hpp"
#include "image_fixtures.hpp"

namespace velamark {
namespace {

using testing::exif_block;

// A 3 × 2 image whose six pixels differ, so that every turn and mirror gives its own result.
//   a b c
//   d e f
constexpr std::uint8_t kA = 10, kB = 20, kC = 30, kD = 40, kE = 50, kF = 60;

Bytes grey_pixels_as_rgba(std::initializer_list<std::uint8_t> greys) {
  Bytes out;
  for (auto v : greys) {
    out.insert(out.end(), {v, v, v, 255});
  }
  return out;
}

RgbaImage normalized(const Bytes& content) {
  auto png = normalize_image(content);
  EXPECT_TRUE(png.ok());
  if (!png.ok()) {
    return {};
  }
  auto decoded = decode_png(*png);
  EXPECT_TRUE(decoded.ok());
  return decoded.ok() ? *decoded : RgbaImage{};
}

TEST(NormalizeImage, AppliesEveryExifOrientation) {
  const struct {
    int orientation;
    std::uint32_t width, height;
    std::initializer_list<std::uint8_t> greys;
  } cases[] = {
      {1, 3, 2, {kA, kB, kC, kD, kE, kF}}, {2, 3, 2, {kC, kB, kA, kF, kE, kD}},
      {3, 3, 2, {kF, kE, kD, kC, kB, kA}}, {4, 3, 2, {kD, kE, kF, kA, kB, kC}},
      {5, 2, 3, {kA, kD, kB, kE, kC, kF}}, {6, 2, 3, {kD, kA, kE, kB, kF, kC}},
      {7, 2, 3, {kF, kC, kE, kB, kD, kA}}, {8, 2, 3, {kC, kF, kB, kE, kA, kD}},
      {9, 3, 2, {kA, kB, kC, kD, kE, kF}},  // out of range: upright
  };
  for (const auto& c : cases) {
    testing::PngSpec spec{.width = 3,
                          .height = 2,
                          .color_type = 0,
                          .samples = {kA, kB, kC, kD, kE, kF},
                          .exif = exif_block(c.orientation, false)};
    RgbaImage image = normalized(testing::make_png(spec));
    EXPECT_EQ(image.width, c.width) << c.orientation;
    EXPECT_EQ(image.height, c.height) << c.orientation;
    EXPECT_EQ(image.pixels, grey_pixels_as_rgba(c.greys)) << c.orientation;
  }
}

// 64 × 48 with a red left half and a blue right half, the top-left 16 × 16 block green.
Bytes marked_rgb(std::uint32_t w, std::uint32_t h) {
  Bytes rgb;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (x < 16 && y < 16) {
        rgb.insert(rgb.end(), {0, 255, 0});
      } else if (x < w / 2) {
        rgb.insert(rgb.end(), {255, 0, 0});
      } else {
        rgb.insert(rgb.end(), {0, 0, 255});
      }
    }
  }
  return rgb;
}

std::array<int, 3> rgb_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  EXPECT_EQ(p[3], 255);
  return {p[0], p[1], p[2]};
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > 40) {
      return false;
    }
  }
  return true;
}

TEST(NormalizeImage, JpegWithOrientationSixIsTurnedClockwise) {
  RgbaImage image = normalized(testing::make_jpeg(64, 48, marked_rgb(64, 48), 6));
  ASSERT_EQ(image.width, 48u);
  ASSERT_EQ(image.height, 64u);
  // Turned clockwise: the stored top-left corner is now top right, the left half on top.
  EXPECT_TRUE(near(rgb_at(image, 40, 8), {0, 255, 0}));
  EXPECT_TRUE(near(rgb_at(image, 8, 8), {255, 0, 0}));
  EXPECT_TRUE(near(rgb_at(image, 24, 56), {0, 0, 255}));
}

TEST(NormalizeImage, JpegWithoutExifStaysAsStored) {
  RgbaImage image = normalized(testing::make_jpeg(64, 48, marked_rgb(64, 48), 0));
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 48u);
  EXPECT_TRUE(near(rgb_at(image, 8, 8), {0, 255, 0}));
  EXPECT_TRUE(near(rgb_at(image, 60, 40), {0, 0, 255}));
}

TEST(NormalizeImage, WebpKeepsAlphaAndItsExifOrientation) {
  Bytes rgba = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  RgbaImage upright = normalized(testing::make_webp(3, 2, rgba, 0));
  EXPECT_EQ(upright, (RgbaImage{3, 2, rgba}));
  RgbaImage turned = normalized(testing::make_webp(3, 2, rgba, 3));
  Bytes reversed;
  for (int i = 5; i >= 0; --i) {
    reversed.insert(reversed.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4);
  }
  EXPECT_EQ(turned, (RgbaImage{3, 2, reversed}));
}

TEST(NormalizeImage, SixteenBitTiffIsScaledAndTurnedByItsOrientationTag) {
  // 2 × 1 RGB, 16-bit samples in native order: (0xFFFF, 0x8080, 0) and (0, 0x0101, 0xFFFF).
  std::uint16_t samples[] = {0xFFFF, 0x8080, 0, 0, 0x0101, 0xFFFF};
  Bytes bytes(reinterpret_cast<std::uint8_t*>(samples),
              reinterpret_cast<std::uint8_t*>(samples) + sizeof samples);
  RgbaImage image = normalized(testing::make_tiff(2, 1, 3, 16, bytes, 8));
  // Orientation 8 turns 270° clockwise: the right pixel goes on top.
  EXPECT_EQ(image, (RgbaImage{1, 2, {0, 1, 255, 255, 255, 128, 0, 255}}));
}

TEST(NormalizeImage, TiffWithAlphaKeepsStraightColour) {
  Bytes samples = {200, 100, 50, 128, 10, 20, 30, 255};
  RgbaImage image = normalized(testing::make_tiff(2, 1, 4, 8, samples, 0));
  ASSERT_EQ(image.width, 2u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(image.pixels[i], samples[i], 1) << i;
  }
}

TEST(NormalizeImage, TheContentDecidesNotTheName) {
  // Whatever the file was called, JPEG bytes are read as JPEG and PNG bytes as PNG.
  EXPECT_TRUE(normalize_image(testing::make_jpeg(8, 8, Bytes(192, 128), 0)).ok());
  auto png = normalize_image(
      testing::make_png({.width = 2, .height = 1, .color_type = 2, .samples = {1, 2, 3, 4, 5, 6}}));
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(decode_png(*png)->pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(NormalizeImage, UnrecognisedOrBrokenContentIsUnsupported) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  Bytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
  Bytes jpeg = testing::make_jpeg(8, 8, Bytes(192, 128), 0);
  Bytes broken_jpeg(jpeg.begin(), jpeg.begin() + 20);
  Bytes broken_webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
  Bytes broken_tiff = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
  Bytes broken_png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  for (const Bytes& content : {Bytes{}, gif, bmp, broken_jpeg, broken_webp, broken_tiff, broken_png,
                               Bytes{'h', 'e', 'l', 'l', 'o'}}) {
    auto png = normalize_image(content);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), AppError(ErrorCode::image_unsupported, "decode"));
  }
}

// Rewrites the height and width of a baseline JPEG's frame header.
Bytes with_declared_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A little-endian RGB TIFF that declares `width` × `height` and holds a 16-byte strip.
Bytes declaring_tiff(std::uint32_t width, std::uint32_t height) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  constexpr std::uint32_t kEntries = 10;
  constexpr std::uint32_t kAfterIfd = 8 + 2 + kEntries * 12 + 4;
  const Entry entries[kEntries] = {
      {256, kLong, 1, width}, {257, kLong, 1, height}, {258, kShort, 3, kAfterIfd},
      {259, kShort, 1, 1},    {262, kShort, 1, 2},     {273, kLong, 1, kAfterIfd + 6},
      {277, kShort, 1, 3},    {278, kLong, 1, height}, {279, kLong, 1, 16},
      {284, kShort, 1, 1},
  };
  put16(kEntries);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  put16(8), put16(8), put16(8);
  out.insert(out.end(), 16, 0x80);
  return out;
}

// A lossless WebP whose header declares `width` × `height` (at most 16384 each).
Bytes declaring_webp(std::uint32_t width, std::uint32_t height) {
  Bytes webp = testing::make_webp(1, 1, Bytes{1, 2, 3, 255}, 0);
  // "RIFF", size, "WEBP", "VP8L", size, the signature 0x2F, then 14 bits each of width - 1 and
  // height - 1 and the 4 bits of alpha and version.
  const std::uint32_t old_bits = webp[21] | webp[22] << 8 | webp[23] << 16 | webp[24] << 24;
  const std::uint32_t bits = (width - 1) | (height - 1) << 14 | (old_bits & 0xF0000000u);
  for (int i = 0; i < 4; ++i)
    webp[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return webp;
}

// Small files declaring pictures beyond the pixel limit: a JPEG, a TIFF, a WebP and
// PNGs, the sizes of a large photo or scan up to what a header can hold.
std::vector<Bytes> declaring_huge_pictures() {
  const Bytes jpeg = testing::make_jpeg(8, 8, Bytes(192, 128), 0);
  return {
      with_declared_size(jpeg, 16384, 8192),
      with_declared_size(jpeg, 65000, 65000),
      declaring_tiff(16384, 8192),
      declaring_tiff(100000, 100000),
      declaring_webp(16384, 8192),
      testing::make_raw_png(16384, 8192, 8, 2, {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
      testing::make_raw_png(30000, 30000, 8, 6, {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
      testing::make_raw_png(0x7FFFFFFF, 0x7FFFFFFF, 8, 2, {0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
  };
}

// A picture beyond the pixel limit is too large, as a file beyond the size limit is, not an
// unsupported format, and it is refused quickly.
TEST(NormalizeImage, APictureBeyondThePixelLimitIsTooLarge) {
  for (const Bytes& content : declaring_huge_pictures()) {
    auto start = std::chrono::steady_clock::now();
    auto png = normalize_image(content);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), AppError(ErrorCode::too_large, "file_size")) << content.size();
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
  }
  EXPECT_LT(declaring_tiff(16384, 8192).size(), 400u);
}

// The size is checked before the pixels are allocated: run where the address space leaves far
// less room than one such picture would take, every file is refused instead of failing to get
// its memory.
TEST(NormalizeImageDeathTest, NothingOfAPicturesSizeIsAllocatedBeforeItIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Bytes> inputs = declaring_huge_pictures();
  auto refused_within_little_room = [&] {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (96u << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      std::_Exit(3);
    for (const Bytes& content : inputs) {
      auto png = normalize_image(content);
      if (png.ok() || png.error() != AppError(ErrorCode::too_large, "file_size"))
        std::_Exit(2);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(refused_within_little_room(), ::testing::ExitedWithCode(0), "");
}

TEST(NormalizeImage, TheLimitHoldsThePixelLimitItself) {
  using image_detail::check_declared_size;
  EXPECT_TRUE(check_declared_size(8192, kMaxImagePixels / 8192).ok());
  EXPECT_TRUE(check_declared_size(kMaxImagePixels, 1).ok());
  EXPECT_EQ(check_declared_size(8192, kMaxImagePixels / 8192 + 1).error(),
            AppError(ErrorCode::too_large, "file_size"));
  EXPECT_EQ(check_declared_size(kMaxImagePixels + 1, 1).error(),
            AppError(ErrorCode::too_large, "file_size"));
  EXPECT_EQ(check_declared_size(0, 5).error(), AppError(ErrorCode::image_unsupported, "decode"));
}

// The zlib stream of `size` zero bytes, made without holding them.
Bytes zlib_zeros(std::size_t size) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_SPEED);
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  Bytes buffer(1 << 16);
  int flush = Z_NO_FLUSH;
  do {
    if (stream.avail_in == 0 && size > 0) {
      const std::size_t part = std::min(size, zeros.size());
      stream.next_in = const_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(part);
      size -= part;
    }
    flush = size == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    deflate(&stream, flush);
    out.insert(out.end(), buffer.data(), stream.next_out);
  } while (!(flush == Z_FINISH && stream.avail_out != 0));
  deflateEnd(&stream);
  return out;
}

TEST(NormalizeImage, RefusesAPngOfMorePixelsThanTheFlowsWorkOn) {
  // Grey samples take one byte a pixel: 11586 × 11586 decodes within the allocation limit,
  // but its RGBA form would be larger than any image a review can compose, copy or save.
  const std::uint32_t side = 11586;
  ASSERT_GT(std::uint64_t{side} * side, kMaxImagePixels);
  Bytes content = testing::make_raw_png(side, side, 8, 0, zlib_zeros(std::size_t{side + 1} * side));
  auto png = normalize_image(content);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), AppError(ErrorCode::too_large, "file_size"));
}

}  // namespace
}  // namespace velamark
