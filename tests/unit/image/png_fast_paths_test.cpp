/*
 * Checks encode_png's output with a strict libpng read and with decode_png across many image
 * shapes. Checks the quick reader fast_read_png against the general read_png. On 8-bit RGB and
 * RGBA the quick reader must match read_png for every filter and IDAT split. It must return no
 * value on a transparent colour, bad filter, trailing or short data, bad CRC, 16-bit, interlaced
 * or grey image, or an image near the memory limit. decode_png still decides those cases, and its
 * success must follow libpng's.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <random>

#include "image/png_codec.hpp"
#include "image/png_fast_reader.hpp"
#include "image/png_reader.hpp"
#include "image_fixtures.hpp"
#include "support/strict_png_read.hpp"

namespace velamark {
namespace {

using testing::strict_libpng_read;

using image_detail::fast_read_png;
using image_detail::PngReadOptions;
using image_detail::read_png;

// Flat areas, gradients, noise and sharp edges, so that every row filter gets chosen.
Bytes varied_samples(std::uint32_t width, std::uint32_t height, int channels) {
  // The fixed seed keeps the noise band the same on every run.
  std::mt19937 random(7);
  Bytes out;
  out.reserve(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint8_t v;
        // Bands 7 rows tall and 13 pixels wide cycle through flat colour, gradient, noise and a
        // sparse 0/255 pattern.
        switch ((y / 7 + x / 13) % 4) {
          case 0:
            v = static_cast<std::uint8_t>(200 + c);
            break;
          case 1:
            v = static_cast<std::uint8_t>(x * (c + 1) + y);
            break;
          case 2:
            v = static_cast<std::uint8_t>(random());
            break;
          default:
            v = (x + y) % 5 == 0 ? 0 : 255;
            break;
        }
        // Channel 3, alpha, cycles 255, 215, 175 with x whatever the band, so RGBA samples are
        // never wholly opaque.
        out.push_back(c == 3 ? static_cast<std::uint8_t>(255 - (x % 3) * 40) : v);
      }
    }
  }
  return out;
}

TEST(EncodePng, LibpngReadsBackEveryBandingExactly) {
  // From one pixel to images of several bands, rows wider than a band and bands of one row.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {1, 1}, {3, 1}, {1, 300}, {1000, 700}, {2, 300000}, {300000, 2}, {777, 1333}};
  for (auto [w, h] : sizes) {
    RgbaImage image{w, h, varied_samples(w, h, 4)};
    auto png = encode_png(image);
    ASSERT_TRUE(png.ok()) << w << "x" << h;
    // libpng reads the encoder's output first and decode_png second, so a fault shared by this
    // project's encoder and decoder still shows.
    auto back = strict_libpng_read(*png);
    ASSERT_TRUE(back.has_value()) << w << "x" << h;
    EXPECT_TRUE(*back == image) << w << "x" << h;
    auto ours = decode_png(*png);
    ASSERT_TRUE(ours.ok()) << w << "x" << h;
    EXPECT_TRUE(*ours == image) << w << "x" << h;
  }
}

TEST(EncodePng, CompressesAFlatImage) {
  RgbaImage image{1200, 900, Bytes(std::size_t{1200} * 900 * 4, 200)};
  auto png = encode_png(image);
  ASSERT_TRUE(png.ok());
  // 1200×900 RGBA is 4,320,000 bytes. A single flat colour must shrink below 40,000.
  EXPECT_LT(png->size(), 40000u);
}

// read_png options with only the memory limit set, to kPngDecodeMemoryLimit, the limit
// fast_read_png is given below.
PngReadOptions general_options() {
  PngReadOptions options;
  options.memory_limit = kPngDecodeMemoryLimit;
  return options;
}

TEST(FastPngReader, MatchesLibpngForEveryFilterChunkingAndChannelCount) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  // RGB with a transparent colour: the flat areas of the samples, which libpng makes alpha 0.
  const std::array<std::uint16_t, 3> flat_colour = {200, 201, 202};
  for (int channels : {3, 4}) {
    for (bool transparent_colour : {false, true}) {
      // PNG allows a single transparent colour only for grey and RGB, so RGBA skips that case.
      if (channels == 4 && transparent_colour)
        continue;
      for (int filter : filters) {
        // The nonzero IDAT size also turns on with_text, so the readers meet a text chunk
        // alongside the split image data.
        for (std::size_t idat_size : {std::size_t{0}, std::size_t{97}}) {
          testing::PngSpec spec{.width = 61,
                                .height = 37,
                                .color_type = channels == 4 ? 6 : 2,
                                .samples = varied_samples(61, 37, channels),
                                .filters = filter,
                                .idat_size = idat_size,
                                .with_text = idat_size > 0};
          if (transparent_colour)
            spec.rgb_transparent = flat_colour;
          Bytes png = testing::make_png(spec);
          SCOPED_TRACE(::testing::Message()
                       << channels << " channels, filter " << filter << ", IDAT size " << idat_size
                       << (transparent_colour ? ", transparent colour" : ""));
          // read_png is the reference: decode_png, and fast_read_png where it accepts, must equal
          // its image.
          auto general = read_png(png, general_options());
          ASSERT_FALSE(general.failure.has_value());
          auto decoded = decode_png(png);
          ASSERT_TRUE(decoded.ok());
          EXPECT_TRUE(*decoded == general.image);
          auto quick = fast_read_png(png, kPngDecodeMemoryLimit);
          // The top-left pixel falls in a flat band, 200, 201, 202, which equals flat_colour, so
          // decode_png must give it alpha 0.
          if (transparent_colour) {
            EXPECT_FALSE(quick.has_value());
            EXPECT_EQ(decoded->pixels[3], 0);  // the top-left pixel has the transparent colour
          } else {
            ASSERT_TRUE(quick.has_value());
            EXPECT_TRUE(*quick == general.image);
          }
        }
      }
    }
  }
}

TEST(FastPngReader, LeavesEverythingUnusualToLibpng) {
  // 2 × 2 RGB rows, each a filter byte and six samples.
  Bytes rows = {0, 1, 2, 3, 4, 5, 6, 2, 1, 1, 1, 1, 1, 1};
  Bytes good = testing::make_raw_png(2, 2, 8, 2, testing::zlib_compress(rows));
  ASSERT_TRUE(fast_read_png(good, kPngDecodeMemoryLimit).has_value());

  Bytes bad_filter = rows;
  // Index 7 is row two's filter byte. 5 is past Paeth (4), the last filter type.
  bad_filter[7] = 5;
  Bytes trailing = testing::zlib_compress(rows);
  // A zero byte after a complete zlib stream.
  trailing.push_back(0);
  // 13 of the 14 bytes: the last sample of row two is missing.
  Bytes short_rows(rows.begin(), rows.end() - 1);
  Bytes bad_text_crc = good;
  {
    // A tEXt chunk with a wrong CRC between IHDR and IDAT: libpng drops it with a warning.
    Bytes text = {0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 0, 'b', 0, 0, 0, 0};
    // Offset 33 is just past IHDR.
    bad_text_crc.insert(bad_text_crc.begin() + 33, text.begin(), text.end());
  }
  Bytes bad_idat_crc = good;
  // 33 + 8 is the first IDAT data byte. Flipping its low bit breaks that chunk's CRC.
  bad_idat_crc[33 + 8] ^= 1;
  const struct {
    const char* name;
    Bytes png;
    bool libpng_decodes;
  } cases[] = {
      {"unknown filter type", testing::make_raw_png(2, 2, 8, 2, testing::zlib_compress(bad_filter)),
       false},
      {"bytes after the zlib stream", testing::make_raw_png(2, 2, 8, 2, trailing), true},
      {"image data one byte short",
       testing::make_raw_png(2, 2, 8, 2, testing::zlib_compress(short_rows)), false},
      {"ancillary chunk with a bad CRC", bad_text_crc, true},
      {"image data with a bad CRC", bad_idat_crc, false},
      {"16-bit samples",
       testing::make_png(
           {.width = 1, .height = 1, .color_type = 2, .bit_depth = 16, .samples = Bytes(6, 9)}),
       true},
      {"interlaced",
       testing::make_png(
           {.width = 3, .height = 3, .color_type = 6, .interlaced = true, .samples = Bytes(36, 9)}),
       true},
      {"grey", testing::make_png({.width = 2, .height = 1, .color_type = 0, .samples = {1, 2}}),
       true},
  };
  for (const auto& c : cases) {
    // Every case is declined by the quick reader. decode_png then fails only on the bad filter,
    // the short data and the bad IDAT CRC.
    EXPECT_FALSE(fast_read_png(c.png, kPngDecodeMemoryLimit).has_value()) << c.name;
    EXPECT_EQ(decode_png(c.png).ok(), c.libpng_decodes) << c.name;
  }
}

TEST(FastPngReader, DefersImagesNearTheMemoryLimit) {
  // Under a 64 MiB limit this image fits the general reader's accounting only just, so the quick
  // reader declines it and the general reader decides.
  constexpr std::size_t kLimit = 64u * 1024 * 1024;
  // Rows of 16,385 bytes, 4084 of them. The RGBA result alone is 66,912,256 bytes, just under the
  // 67,108,864 of 64 MiB.
  Bytes raw(std::size_t{4096 * 4 + 1} * 4084, 0);
  Bytes png = testing::make_raw_png(4096, 4084, 8, 6, testing::zlib_compress(raw));
  EXPECT_FALSE(fast_read_png(png, kLimit).has_value());
  PngReadOptions options;
  options.memory_limit = kLimit;
  // read_png under the same limit succeeds, so the quick reader's refusal hands the image on
  // rather than failing it.
  EXPECT_FALSE(read_png(png, options).failure.has_value());
}

}  // namespace
}  // namespace velamark
