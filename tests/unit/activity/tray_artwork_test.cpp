#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "activity/tray_artwork.hpp"

namespace velamark {
namespace {

// Mean alpha of the glyph's pixels in rows [from, to), counting only pixels of the idle glyph.
double glyph_row_alpha(const RgbaImage& icon, const RgbaImage& idle, int from, int to) {
  double sum = 0;
  int n = 0;
  for (int y = from; y < to; ++y)
    for (int x = 0; x < icon.width; ++x)
      if (idle.alpha(x, y) == 255) {
        sum += icon.alpha(x, y);
        ++n;
      }
  return n ? sum / n : -1;
}

TEST(TrayArtwork, IconsAreBlackOnlyAndSized) {
  for (int i = 0; i < 10; ++i) {
    const auto kind = i == 0   ? TrayIconKind::idle
                      : i == 1 ? TrayIconKind::failed
                               : TrayIconKind::busy;
    const RgbaImage icon = draw_tray_icon(kind, i - 2);
    ASSERT_EQ(icon.width, 44);
    ASSERT_EQ(icon.height, 44);
    bool any = false;
    for (std::size_t p = 0; p < icon.pixels.size(); p += 4) {
      EXPECT_EQ(icon.pixels[p] | icon.pixels[p + 1] | icon.pixels[p + 2], 0);
      any = any || icon.pixels[p + 3] != 0;
    }
    EXPECT_TRUE(any);
  }
}

TEST(TrayArtwork, BusyBandSweepsTheGlyphFromTopToBottom) {
  const RgbaImage idle = draw_tray_icon(TrayIconKind::idle);
  double previous_centre = -1;
  for (int frame = 0; frame < 8; ++frame) {
    const RgbaImage busy = draw_tray_icon(TrayIconKind::busy, frame);
    // Where the band lights the glyph above its dimmed level, weighted by how much.
    double weight = 0, moment = 0, peak = 0, lowest = 255;
    for (int y = 0; y < 44; ++y) {
      const double a = glyph_row_alpha(busy, idle, y, y + 1);
      if (a < 0)
        continue;
      weight += a - 89;
      moment += (a - 89) * y;
      peak = std::max(peak, a);
      lowest = std::min(lowest, a);
    }
    ASSERT_GT(weight, 0) << frame;
    EXPECT_EQ(lowest, 89) << frame;  // the glyph outside the band is dimmed
    if (frame >= 1 && frame <= 6) {
      EXPECT_EQ(peak, 255) << frame;  // the band's full-strength core crosses the glyph
    }
    const double centre = moment / weight;
    EXPECT_GT(centre, previous_centre) << frame;
    previous_centre = centre;
  }
  // Frame 0 lights only the top of the glyph, frame 7 only its bottom.
  const RgbaImage first = draw_tray_icon(TrayIconKind::busy, 0);
  const RgbaImage last = draw_tray_icon(TrayIconKind::busy, 7);
  EXPECT_GT(glyph_row_alpha(first, idle, 6, 10), 150);
  EXPECT_EQ(glyph_row_alpha(first, idle, 14, 38), 89);
  EXPECT_EQ(glyph_row_alpha(last, idle, 6, 26), 89);
  EXPECT_GT(glyph_row_alpha(last, idle, 33, 37), 150);
}

TEST(TrayArtwork, FailedIconCutsItsBadgeOutOfTheGlyph) {
  const RgbaImage idle = draw_tray_icon(TrayIconKind::idle);
  const RgbaImage failed = draw_tray_icon(TrayIconKind::failed);
  EXPECT_EQ(failed.alpha(33, 33), 0);                   // the bar through the badge's centre
  EXPECT_EQ(failed.alpha(38, 30), 255);                 // the badge's disc beside the bar
  EXPECT_EQ(failed.alpha(22, 10), idle.alpha(22, 10));  // the glyph away from the badge
  EXPECT_EQ(idle.alpha(12, 12), 255);
}

TEST(TrayArtwork, PngHoldsTheRgbaPixels) {
  const RgbaImage failed = draw_tray_icon(TrayIconKind::failed);
  const std::string& png = tray_icon_png(TrayIconKind::failed);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 13), std::string("\0\0\0\x2c\0\0\0\x2c\x08\x06\0\0\0", 13));
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
  const std::size_t length =
      (b(idat - 4) << 24) | (b(idat - 3) << 16) | (b(idat - 2) << 8) | b(idat - 1);
  std::string raw(44 * (44 * 4 + 1), '\0');
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                       reinterpret_cast<const Bytef*>(png.data() + idat + 4), length),
            Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  for (int y = 0; y < 44; ++y) {
    ASSERT_EQ(raw[y * 177], 0);
    ASSERT_EQ(0, std::memcmp(raw.data() + y * 177 + 1, failed.pixels.data() + y * 176, 176));
  }
}

}  // namespace
}  // namespace velamark
