#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velamark {

// The tray icon's pictures: 44 x 44, black only, the shape carried by the alpha channel, so
// that the panel can tint them like template images.
inline constexpr int kTrayIconSize = 44;
inline constexpr int kBusyFrameCount = 8;

// RGBA, 8 bits a channel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t alpha(int x, int y) const { return pixels[(y * width + x) * 4 + 3]; }
};

enum class TrayIconKind { idle, busy, failed };

// The idle glyph, a busy frame (0 to 7) or the glyph with its failure badge.
RgbaImage draw_tray_icon(TrayIconKind kind, int frame = 0);

// The same picture as a symbolic SVG icon: panels that draw tray icons in their own colour
// recolour its shapes and keep their alpha.
std::string tray_icon_svg(TrayIconKind kind, int frame = 0);

// The same picture in the application's own colours, `size` pixels square: the blue glyph on a
// white ground with a white edge, which reads on light and dark panels alike without being
// recoloured. The busy frames show the shield's outline with the band sweeping its paler inside,
// the failed picture a red badge.
RgbaImage draw_panel_tray_icon(TrayIconKind kind, int frame, int size);

// The name of a picture in the tray's icon folder: "velamark-tray-idle", "velamark-tray-failed",
// "velamark-tray-busy-0" to "velamark-tray-busy-7".
std::string tray_icon_name(TrayIconKind kind, int frame = 0);

// One file of the tray's icon folder.
struct TrayIconFile {
  std::string name;
  std::string bytes;
};

// The icon folder as the tray takes it (see TrayOptions): for each of the ten pictures its
// symbolic SVG, its pixels in black (the template image) and in white, and its pictures in the
// application's colours at every size of kTrayPictureSizes, as PNG.
std::vector<TrayIconFile> render_tray_icon_files();

// A plain 8-bit RGBA PNG of `image`.
std::string encode_rgba_png(const RgbaImage& image);

}  // namespace velamark
