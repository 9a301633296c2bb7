/*
 * Draws the tray's template pictures by sampling a coverage function 4 x 4 times a pixel over the
 * shared glyph geometry, keeping only alpha with the colour left black. It then builds the icon
 * folder: for idle, failed and the eight busy frames, ten pictures, an SVG, a black PNG, a white
 * PNG with the same alpha, and one PNG in the application's colours for each size of
 * kTrayPictureSizes.
 */
#include "activity/tray_artwork.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "activity/tray_glyph.hpp"
#include "activity/tray_shapes.hpp"
#include "shell/shell_types.hpp"

namespace velamark {

namespace {

using namespace tray_glyph;

// Alpha (0..1) of one kind of picture at one point.
double coverage(TrayIconKind kind, int frame, double x, double y) {
  // Failed: the badge disc is opaque except its bar, a ring kBadgeMargin wide around it is clear
  // to part it from the glyph, and elsewhere the plain glyph shows.
  if (kind == TrayIconKind::failed) {
    const double r = std::hypot(x - kBadgeX, y - kBadgeY);
    if (r <= kBadgeRadius)
      return badge_bar_distance(x, y) <= kBadgeBarHalfWidth ? 0.0 : 1.0;
    if (r <= kBadgeRadius + kBadgeMargin)
      return 0.0;
    return glyph_at(x, y) ? 1.0 : 0.0;
  }
  if (!glyph_at(x, y))
    return 0.0;
  if (kind == TrayIconKind::idle)
    return 1.0;
  // Frame 0 centres the band at 0.5: a glyph point at y = 6 is 5.5 away and fully opaque, one at y
  // = 14 is 13.5 away and gets only kBusyDim, about 0.35. In frame 3 the centre is 17, so y = 25
  // is 8 away, band (11 - 8) / 5.5 = 0.545, alpha about 0.70.
  const double distance = std::abs(y - band_centre(frame));
  double band = 0.0;
  if (distance <= kBandCore)
    band = 1.0;
  else if (distance < kBandCore + kBandFade)
    band = (kBandCore + kBandFade - distance) / kBandFade;
  return kBusyDim + (1.0 - kBusyDim) * band;
}

}  // namespace

RgbaImage draw_tray_icon(TrayIconKind kind, int frame) {
  RgbaImage image{kTrayIconSize, kTrayIconSize, {}};
  // Zeroed so every colour channel stays black and uncovered pixels are transparent.
  image.pixels.assign(kTrayIconSize * kTrayIconSize * 4, 0);
  constexpr int kSamples = 4;  // 4 x 4 samples a pixel smooth the edges
  for (int py = 0; py < kTrayIconSize; ++py) {
    for (int px = 0; px < kTrayIconSize; ++px) {
      double sum = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at offsets 0.125, 0.375, 0.625 and 0.875 inside the pixel.
          sum += coverage(kind, frame, px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
        }
      }
      // The fraction of covered samples: 6 of 16 gives 0.375, stored as round(95.6) = 96.
      const double alpha = sum / (kSamples * kSamples);
      image.pixels[(py * kTrayIconSize + px) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(alpha * 255.0));
    }
  }
  return image;
}

std::string tray_icon_name(TrayIconKind kind, int frame) {
  switch (kind) {
    case TrayIconKind::idle:
      return "velamark-tray-idle";
    case TrayIconKind::failed:
      return "velamark-tray-failed";
    case TrayIconKind::busy:
      break;
  }
  // Busy falls through the switch to get its frame number appended.
  return "velamark-tray-busy-" + std::to_string(frame);
}

std::vector<TrayIconFile> render_tray_icon_files() {
  std::vector<TrayIconFile> files;
  const auto add = [&](TrayIconKind kind, int frame) {
    const std::string name = tray_icon_name(kind, frame);
    files.push_back({name + std::string(kTrayIconSymbolic) + ".svg", tray_icon_svg(kind, frame)});
    RgbaImage image = draw_tray_icon(kind, frame);
    files.push_back({name + std::string(kTrayIconBlack) + ".png", encode_rgba_png(image)});
    // Turns the colour channels white while keeping each alpha, giving the white twin of the black
    // picture.
    for (std::size_t p = 0; p < image.pixels.size(); p += 4)
      image.pixels[p] = image.pixels[p + 1] = image.pixels[p + 2] = 255;
    files.push_back({name + std::string(kTrayIconWhite) + ".png", encode_rgba_png(image)});
    for (int size : kTrayPictureSizes)
      files.push_back({tray_picture_file(name, size),
                       encode_rgba_png(draw_panel_tray_icon(kind, frame, size))});
  };
  add(TrayIconKind::idle, 0);
  add(TrayIconKind::failed, 0);
  // Ten pictures in all: idle, failed, then busy frames 0 to 7.
  for (int frame = 0; frame < kBusyFrameCount; ++frame)
    add(TrayIconKind::busy, frame);
  return files;
}

}  // namespace velamark
