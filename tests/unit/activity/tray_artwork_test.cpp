#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

// The RGBA rows of a PNG that encode_rgba_png wrote (one IDAT chunk, no filters).
std::vector<std::uint8_t> png_pixels(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 13), std::string("\0\0\0\x2c\0\0\0\x2c\x08\x06\0\0\0", 13));
  const std::size_t idat = png.find("IDAT");
  if (idat == std::string::npos)
    return {};
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
  const std::size_t length =
      (b(idat - 4) << 24) | (b(idat - 3) << 16) | (b(idat - 2) << 8) | b(idat - 1);
  std::string raw(44 * (44 * 4 + 1), '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                 reinterpret_cast<const Bytef*>(png.data() + idat + 4), length) != Z_OK ||
      raw_size != raw.size())
    return {};
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 44; ++y) {
    EXPECT_EQ(raw[y * 177], 0);
    pixels.insert(pixels.end(), raw.begin() + y * 177 + 1, raw.begin() + (y + 1) * 177);
  }
  return pixels;
}

// The alpha of an SVG rendered at 44 x 44 by the SVG renderer that panels use.
std::vector<std::uint8_t> svg_alpha(const std::string& svg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader)
    return {};
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  std::vector<std::uint8_t> alpha;
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (image && gdk_pixbuf_get_width(image) == 44 && gdk_pixbuf_get_height(image) == 44 &&
      gdk_pixbuf_get_has_alpha(image)) {
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 44; ++x)
        alpha.push_back(pixels[y * gdk_pixbuf_get_rowstride(image) + x * 4 + 3]);
  }
  g_object_unref(loader);
  return alpha;
}

// Every picture is in the folder three times: the template drawing in black, the same in
// white, and a symbolic SVG of the same shape.
TEST(TrayArtwork, IconFolderHoldsEachPictureInBlackWhiteAndAsSymbolicSvg) {
  std::map<std::string, std::string> files;
  for (const TrayIconFile& file : render_tray_icon_files())
    files[file.name] = file.bytes;
  EXPECT_EQ(files.size(), 30u);
  for (int i = 0; i < 10; ++i) {
    const auto kind = i == 0   ? TrayIconKind::idle
                      : i == 1 ? TrayIconKind::failed
                               : TrayIconKind::busy;
    const int frame = std::max(0, i - 2);
    const std::string name = tray_icon_name(kind, frame);
    SCOPED_TRACE(name);
    const RgbaImage drawn = draw_tray_icon(kind, frame);
    ASSERT_EQ(png_pixels(files[name + "-black.png"]), drawn.pixels);
    const std::vector<std::uint8_t> white = png_pixels(files[name + "-white.png"]);
    ASSERT_EQ(white.size(), drawn.pixels.size());
    for (std::size_t p = 0; p < white.size(); p += 4) {
      ASSERT_EQ(white[p] & white[p + 1] & white[p + 2], 255);
      ASSERT_EQ(white[p + 3], drawn.pixels[p + 3]);
    }
    // The SVG covers the same pixels: edges differ only by how each renderer smooths them (the
    // busy band's stacked layers smooth their edges less).
    const std::vector<std::uint8_t> alpha = svg_alpha(files[name + "-symbolic.svg"]);
    ASSERT_EQ(alpha.size(), 44u * 44u) << "the SVG does not render";
    double total = 0;
    int far_off = 0;
    for (std::size_t p = 0; p < alpha.size(); ++p) {
      const int difference = std::abs(int(alpha[p]) - int(drawn.pixels[p * 4 + 3]));
      total += difference;
      far_off += difference > 128;
    }
    EXPECT_LT(total / alpha.size(), 3.0);
    EXPECT_EQ(far_off, 0);
  }
}

}  // namespace
}  // namespace velamark
