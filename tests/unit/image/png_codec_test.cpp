/*
 * Tests decode_png, decode_png_raw, png_declared_size and encode_png on images that the fixture
 * helpers make_png and make_raw_png build. Decoding must turn every PNG colour type and bit depth
 * into 8-bit RGBA. It must refuse a huge declared size quickly, and it must fail on broken input
 * with the png_decode error. decode_png_raw must agree with decode_png byte for byte. Encoding
 * must round-trip through decode_png and write only IHDR, IDAT and IEND.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "image/png_codec.hpp"
#include "image_fixtures.hpp"

namespace velamark {
namespace {

using testing::make_png;
using testing::make_raw_png;
using testing::PngSpec;

// One decoding case: a label printed on failure, the PNG to build, and the RGBA bytes decode_png
// must produce, four per pixel in row order.
struct DecodeCase {
  const char* name;
  PngSpec spec;
  Bytes expected_rgba;
};

TEST(DecodePng, TurnsEveryStoredFormIntoEightBitRgba) {
  // Traced expectations: 16-bit samples 0x1234 and 0xABCD keep only their high bytes 0x12 and
  // 0xAB. Palette index 2 lies past the two alpha entries, so it is opaque. The 1-bit bits 101
  // give white, black, white. Grey 7 equals grey_transparent, so it gets alpha 0.
  const DecodeCase cases[] = {
      {"16-bit RGBA keeps the high bytes",
       {.width = 2,
        .height = 1,
        .color_type = 6,
        .bit_depth = 16,
        .samples = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                    0x06, 0x80, 0x80}},
       {0x12, 0xAB, 0x00, 0xFF, 0x01, 0x03, 0x05, 0x80}},
      {"palette with transparency takes the palette's alpha",
       {.width = 3,
        .height = 1,
        .color_type = 3,
        .bit_depth = 8,
        .samples = {0, 1, 2},
        .palette_rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255},
        .palette_alpha = {0, 128}},
       {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}},
      {"1-bit grey becomes black and white",
       {.width = 3, .height = 1, .color_type = 0, .bit_depth = 1, .samples = {0b10100000}},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey with alpha",
       {.width = 1, .height = 1, .color_type = 4, .bit_depth = 8, .samples = {90, 17}},
       {90, 90, 90, 17}},
      {"grey with a transparent value",
       {.width = 2,
        .height = 1,
        .color_type = 0,
        .bit_depth = 8,
        .samples = {7, 8},
        .grey_transparent = 7},
       {7, 7, 7, 0, 8, 8, 8, 255}},
      {"RGB gets opaque alpha",
       {.width = 1, .height = 2, .color_type = 2, .bit_depth = 8, .samples = {1, 2, 3, 4, 5, 6}},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"interlaced RGBA",
       {.width = 3,
        .height = 3,
        .color_type = 6,
        .bit_depth = 8,
        .interlaced = true,
        .samples = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png(make_png(c.spec));
    // ASSERT ends the test on failure, so decoded is never dereferenced while it holds an error.
    ASSERT_TRUE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded->width, c.spec.width) << c.name;
    EXPECT_EQ(decoded->height, c.spec.height) << c.name;
    EXPECT_EQ(decoded->pixels, c.expected_rgba) << c.name;
  }
}

TEST(DecodePng, ADeclaredHugeImageFailsQuickly) {
  // A few bytes of data behind headers that declare more pixels than the flows work on.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {16000, 16000},
      {static_cast<std::uint32_t>(kMaxImagePixels / 2 + 1), 2},
      {100000, 100000},
      {0x7FFFFFFF, 0x7FFFFFFF}};
  // The second size is the first width that, with height 2, passes kMaxImagePixels. 0x7FFFFFFF is
  // the largest dimension PNG allows.
  for (auto [w, h] : sizes) {
    auto start = std::chrono::steady_clock::now();
    // Only 64 zero bytes are compressed, far fewer than the declared rows need. The 500 ms bound
    // asserts that the size is refused before any work in proportion to it.
    auto decoded = decode_png(make_raw_png(w, h, 8, 6, testing::zlib_compress(Bytes(64, 0))));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(decoded.ok()) << w << "x" << h;
    EXPECT_EQ(decoded.error(), AppError(ErrorCode::capture_failed, "png_decode"));
    EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << w << "x" << h;
  }
  // png_declared_size reads only the header, so it answers even when the image data is empty. Four
  // signature bytes are too short for a header and give no value.
  EXPECT_EQ(png_declared_size(make_raw_png(16000, 9, 8, 6, {})), (ImageSize{16000, 9}));
  EXPECT_FALSE(png_declared_size(Bytes{0x89, 'P', 'N', 'G'}).has_value());
}

TEST(DecodePng, DecodesImagesOver64MiB) {
  // 4096 × 4097 RGBA is 67,125,248 bytes: more than the 64 MiB that once bounded a decode, as
  // a 6000 × 4000 photo is.
  const std::uint32_t w = 4096, h = 4097;
  auto decoded = decode_png(
      make_raw_png(w, h, 8, 6, testing::zlib_compress(Bytes((std::size_t{w} * 4 + 1) * h, 0))));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->pixels.size(), std::size_t{w} * h * 4);
  // An image at the pixel cap, at four bytes a pixel, must stay below the decode memory limit.
  static_assert(kMaxImagePixels * 4 < kPngDecodeMemoryLimit);
}

TEST(DecodePng, AcceptsWidthsBeyondLibpngsDefaultCap) {
  // Only memory limits the size: a 1,200,000 × 1 grey image is 1.2 MB.
  Bytes raw(1 + 1200000, 0);
  auto decoded = decode_png(make_raw_png(1200000, 1, 8, 0, testing::zlib_compress(raw)));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 1200000u);
  // Grey widens to RGBA, so each pixel takes four bytes.
  EXPECT_EQ(decoded->pixels.size(), 4u * 1200000);
}

TEST(DecodePng, BrokenContentFailsWithPngDecode) {
  Bytes good = make_png({.width = 4, .height = 4, .color_type = 2, .samples = Bytes(48, 9)});
  Bytes truncated(good.begin(), good.end() - 30);
  Bytes bad_crc = good;
  // Offset 33 is the 8-byte signature plus the 25-byte IHDR chunk. The 8 after it skip the IDAT
  // length and type.
  bad_crc[33 + 8 + 2] ^= 0xFF;  // a byte inside the IDAT data
  Bytes short_data =
      make_raw_png(4, 4, 8, 2, testing::zlib_compress(Bytes(20, 0)));  // 4 rows need 52
  // Empty input, non-PNG bytes, a truncated file, a corrupted CRC and too little image data must
  // all give the same png_decode error.
  for (const Bytes& input :
       {Bytes{}, Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'}, truncated, bad_crc, short_data}) {
    auto decoded = decode_png(input);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), AppError(ErrorCode::capture_failed, "png_decode"));
  }
}

// Lists a PNG's chunk types in order, each followed by a space. Consecutive chunks of one type
// fold into one entry, so several IDATs show as one. It starts past the 8-byte signature and steps
// 12 bytes (length, type, CRC) plus the big-endian data length.
Bytes chunk_types(const Bytes& png) {
  std::string types;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t length =
        std::uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // types.empty() is tested first, so substr(size - 5, 4), the last type written, is read only
    // once an entry exists.
    if (types.empty() || types.substr(types.size() - 5, 4) != type) {
      types += type + " ";
    }
    at += 12 + length;
  }
  return Bytes(types.begin(), types.end());
}

TEST(EncodePng, RoundTripsThroughDecodeWithOnlyTheThreeEssentialChunks) {
  RgbaImage image{37, 23, {}};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Each channel varies with x or y differently, so a swapped row, column or channel would
      // break the round trip.
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                           static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)});
    }
  }
  auto png = encode_png(image);
  ASSERT_TRUE(png.ok());
  const std::string expected = "IHDR IDAT IEND ";
  EXPECT_EQ(chunk_types(*png), Bytes(expected.begin(), expected.end()));
  // IHDR: the size, 8 bits, colour type 6, no interlacing.
  EXPECT_EQ(Bytes(png->begin() + 16, png->begin() + 29),
            (Bytes{0, 0, 0, 37, 0, 0, 0, 23, 8, 6, 0, 0, 0}));
  auto back = decode_png(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, image);
}

TEST(EncodePng, RefusesEmptyImagesAndMismatchedBuffers) {
  // A 2×2 image needs exactly 16 bytes, so 15, 17 and 0 are each wrong. 0x80000000 is past the
  // largest width PNG allows.
  const struct {
    std::uint32_t width, height;
    std::size_t bytes;
  } cases[] = {{0, 0, 0},  {0, 5, 0}, {5, 0, 0},          {2, 2, 15},
               {2, 2, 17}, {2, 2, 0}, {0x80000000u, 2, 0}};
  for (auto c : cases) {
    auto png = encode_png(c.width, c.height, Bytes(c.bytes, 1));
    ASSERT_FALSE(png.ok()) << c.width << "x" << c.height << " " << c.bytes;
    // Encoding failures compare equal to the one-argument AppError, not the png_decode form that
    // decoding gives.
    EXPECT_EQ(png.error(), AppError(ErrorCode::capture_failed));
  }
}

// Covers RGBA, RGB that must be widened, a palette and a broken file. decode_png_raw must match
// decode_png in success, error and every pixel.
TEST(DecodePngRaw, GivesDecodePngsPixelsAndVerdicts) {
  Bytes samples(5 * 3 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // i * 37 wraps modulo 256, which gives varied sample values.
    samples[i] = static_cast<std::uint8_t>(i * 37);
  }
  Bytes rgb(5 * 3 * 3);
  // The RGB image reuses the first 45 samples, three per pixel.
  std::copy_n(samples.begin(), rgb.size(), rgb.begin());
  Bytes broken = make_png({.width = 5, .height = 3, .samples = samples});
  broken.resize(broken.size() - 20);
  const std::pair<const char*, Bytes> cases[] = {
      {"RGBA, the quick road", make_png({.width = 5, .height = 3, .samples = samples})},
      {"RGB, widened", make_png({.width = 5, .height = 3, .color_type = 2, .samples = rgb})},
      {"palette, libpng's road", make_png({.width = 3,
                                           .height = 1,
                                           .color_type = 3,
                                           .bit_depth = 8,
                                           .samples = {0, 1, 2},
                                           .palette_rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255}})},
      {"broken", broken},
  };
  for (const auto& [name, png] : cases) {
    auto vector = decode_png(png);
    auto raw = decode_png_raw(png);
    ASSERT_EQ(raw.ok(), vector.ok()) << name;
    if (!vector.ok()) {
      EXPECT_EQ(raw.error(), vector.error()) << name;
      continue;
    }
    ASSERT_EQ(raw->width, vector->width) << name;
    ASSERT_EQ(raw->height, vector->height) << name;
    // raw's pixels are reached through get() with no size of their own. std::equal walks the
    // vector's length, which the width and height checks above tie to the image.
    EXPECT_TRUE(std::equal(vector->pixels.begin(), vector->pixels.end(), raw->pixels.get()))
        << name;
  }
}

}  // namespace
}  // namespace velamark
