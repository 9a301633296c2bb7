#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "activity/tray_artwork.hpp"
#include "shell/shell_types.hpp"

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

// Every picture is in the folder as the template drawing in black, the same in white, a
// symbolic SVG of the same shape, and in the application's colours at each size.
TEST(TrayArtwork, IconFolderHoldsEachPictureInEveryForm) {
  std::map<std::string, std::string> files;
  for (const TrayIconFile& file : render_tray_icon_files())
    files[file.name] = file.bytes;
  EXPECT_EQ(files.size(), 80u);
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
    // The pictures in the application's colours, as a host decodes them.
    for (int size : kTrayPictureSizes) {
      const std::string& png = files[tray_picture_file(name, size)];
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr);
      gdk_pixbuf_loader_close(loader, nullptr);
      GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
      ASSERT_TRUE(image) << size;
      EXPECT_EQ(gdk_pixbuf_get_width(image), size);
      EXPECT_EQ(gdk_pixbuf_get_height(image), size);
      const RgbaImage expected = draw_panel_tray_icon(kind, frame, size);
      EXPECT_EQ(0, std::memcmp(gdk_pixbuf_read_pixels(image), expected.pixels.data(),
                               expected.pixels.size()));
      g_object_unref(loader);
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

namespace velamark {
namespace {

// WCAG relative luminance of an sRGB colour with channels from 0 to 255.
double relative_luminance(double red, double green, double blue) {
  const auto linear = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

// The picture as a panel of grey `panel` that does not recolour it shows it: each pixel over the
// panel, as luminance.
std::vector<double> on_panel(const RgbaImage& picture, int panel) {
  std::vector<double> shown;
  for (std::size_t p = 0; p < picture.pixels.size(); p += 4) {
    const double a = picture.pixels[p + 3] / 255.0;
    const auto over = [&](int c) { return picture.pixels[p + c] * a + panel * (1 - a); };
    shown.push_back(relative_luminance(over(0), over(1), over(2)));
  }
  return shown;
}

// The share of the picture's visible pixels that stand out from the panel at 3:1 or more.
double standing_out(const RgbaImage& picture, int panel) {
  const double background = relative_luminance(panel, panel, panel);
  const std::vector<double> shown = on_panel(picture, panel);
  int visible = 0, strong = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (picture.pixels[i * 4 + 3] == 0)
      continue;
    ++visible;
    const double ratio =
        (std::max(shown[i], background) + 0.05) / (std::min(shown[i], background) + 0.05);
    strong += ratio >= 3.0;
  }
  return visible ? static_cast<double>(strong) / visible : 0;
}

struct Picture {
  TrayIconKind kind;
  int frame;
};

std::vector<Picture> all_pictures() {
  std::vector<Picture> pictures{{TrayIconKind::idle, 0}, {TrayIconKind::failed, 0}};
  for (int frame = 0; frame < kBusyFrameCount; ++frame)
    pictures.push_back({TrayIconKind::busy, frame});
  return pictures;
}

constexpr int kLightPanel = 0xdc;
constexpr int kDarkPanel = 0x2d;

// Panels that show pictures as they are (no recolouring): every picture, at every size a host
// may ask for, has a clear share of pixels at 3:1 or more on a light and on a dark panel.
TEST(PanelTrayArtwork, EveryPictureStandsOutOnLightAndDarkPanels) {
  for (const Picture& picture : all_pictures()) {
    for (int size : kTrayPictureSizes) {
      const RgbaImage image = draw_panel_tray_icon(picture.kind, picture.frame, size);
      SCOPED_TRACE(tray_icon_name(picture.kind, picture.frame) + " " + std::to_string(size));
      ASSERT_EQ(image.width, size);
      ASSERT_EQ(image.height, size);
      const double least = picture.kind == TrayIconKind::busy ? 0.15 : 0.35;
      EXPECT_GE(standing_out(image, kLightPanel), least);
      EXPECT_GE(standing_out(image, kDarkPanel), least);
    }
  }
}

// How far two pictures differ as a panel shows them: the mean luminance difference per pixel.
double difference(const RgbaImage& a, const RgbaImage& b, int panel) {
  const std::vector<double> first = on_panel(a, panel), second = on_panel(b, panel);
  double sum = 0;
  for (std::size_t i = 0; i < first.size(); ++i)
    sum += std::abs(first[i] - second[i]);
  return sum / first.size();
}

// Idle, busy and failed stay apart at the smallest size on both panels, and the busy frames
// differ from each other (the band moves).
TEST(PanelTrayArtwork, IdleBusyAndFailedAreTellableApart) {
  for (int panel : {kLightPanel, kDarkPanel}) {
    SCOPED_TRACE(panel);
    const RgbaImage idle = draw_panel_tray_icon(TrayIconKind::idle, 0, 16);
    const RgbaImage failed = draw_panel_tray_icon(TrayIconKind::failed, 0, 16);
    EXPECT_GT(difference(idle, failed, panel), 0.02);
    for (int frame = 0; frame < kBusyFrameCount; ++frame) {
      const RgbaImage busy = draw_panel_tray_icon(TrayIconKind::busy, frame, 16);
      EXPECT_GT(difference(idle, busy, panel), 0.02) << frame;
      EXPECT_GT(difference(failed, busy, panel), 0.02) << frame;
      const RgbaImage next =
          draw_panel_tray_icon(TrayIconKind::busy, (frame + 1) % kBusyFrameCount, 16);
      EXPECT_GT(difference(busy, next, panel), 0.005) << frame;
    }
  }
}

}  // namespace
}  // namespace velamark
