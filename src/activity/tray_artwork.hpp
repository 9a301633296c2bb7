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

// The ten icons as PNG files, drawn once and kept for the life of the process:
// idle, failed, then busy frames 0 to 7.
const std::string& tray_icon_png(TrayIconKind kind, int frame = 0);

// A plain 8-bit RGBA PNG of `image`.
std::string encode_rgba_png(const RgbaImage& image);

}  // namespace velamark
