// The tray pictures in the application's own colours, for panels that show a tray icon's
// pictures as they are: the glyph in the logo's deep blue on a white ground that reaches a little
// beyond its outline. On a light panel the blue stands out, on a dark one the white edge, the
// sail and the hull do; no panel has to recolour anything.
#include <array>
#include <cmath>

#include "activity/tray_artwork.hpp"
#include "activity/tray_glyph.hpp"
#include "activity/tray_shapes.hpp"

namespace velamark {

namespace {

using namespace tray_glyph;

struct Colour {
  double red, green, blue;
};
constexpr Colour kBlue{0x1c / 255.0, 0x3f / 255.0, 0xa8 / 255.0};  // the logo's deep blue
constexpr Colour kRed{0xc6 / 255.0, 0x28 / 255.0, 0x28 / 255.0};
constexpr Colour kWhite{1.0, 1.0, 1.0};

// Points around a centre, on two rings, to test whether a shape lies within a distance.
constexpr int kDirections = 16;

template <typename Inside>
bool near(Inside inside, double x, double y, double distance) {
  if (inside(x, y))
    return true;
  for (double ring : {0.5, 1.0}) {
    for (int d = 0; d < kDirections; ++d) {
      const double angle = 2 * M_PI * d / kDirections;
      if (inside(x + ring * distance * std::cos(angle), y + ring * distance * std::sin(angle)))
        return true;
    }
  }
  return false;
}

template <typename Inside>
bool deep_inside(Inside inside, double x, double y, double distance) {
  return !near([&](double u, double v) { return !inside(u, v); }, x, y, distance);
}

bool inside_badge(double x, double y) {
  return std::hypot(x - kBadgeX, y - kBadgeY) <= kBadgeRadius;
}

struct Paint {
  Colour colour;
  double alpha;
};

// The busy glyph's blue: dimmed as in the template pictures, at full strength under the band.
double busy_strength(int frame, double y) {
  const double distance = std::abs(y - band_centre(frame));
  double band = 0.0;
  if (distance <= kBandCore)
    band = 1.0;
  else if (distance < kBandCore + kBandFade)
    band = (kBandCore + kBandFade - distance) / kBandFade;
  return kBusyDim + (1.0 - kBusyDim) * band;
}

Colour mix(Colour under, Colour over, double strength) {
  return {under.red + (over.red - under.red) * strength,
          under.green + (over.green - under.green) * strength,
          under.blue + (over.blue - under.blue) * strength};
}

// The paint at one point of the 44 x 44 square; `edge` is the width of the white edge and of
// the busy outline, in the square's units.
Paint paint_at(TrayIconKind kind, int frame, double x, double y, double edge) {
  const bool failed = kind == TrayIconKind::failed;
  const auto silhouette = [&](double u, double v) {
    return inside_shield(u, v) || (failed && inside_badge(u, v));
  };
  if (!near(silhouette, x, y, edge))
    return {kWhite, 0.0};
  if (failed) {
    if (inside_badge(x, y))
      return {badge_bar_distance(x, y) <= kBadgeBarHalfWidth ? kWhite : kRed, 1.0};
    if (std::hypot(x - kBadgeX, y - kBadgeY) <= kBadgeRadius + kBadgeMargin)
      return {kWhite, 1.0};
  }
  if (!glyph_at(x, y))
    return {kWhite, 1.0};
  if (kind != TrayIconKind::busy)
    return {kBlue, 1.0};
  // Busy: a blue outline keeps the shield's shape on a light panel while the band sweeps its
  // paler inside.
  if (!deep_inside(inside_shield, x, y, edge))
    return {kBlue, 1.0};
  return {mix(kWhite, kBlue, busy_strength(frame, y)), 1.0};
}

}  // namespace

RgbaImage draw_panel_tray_icon(TrayIconKind kind, int frame, int size) {
  RgbaImage image{size, size, {}};
  image.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const double scale = static_cast<double>(kTrayIconSize) / size;
  // One pixel of edge on the smallest panels, three at 48 pixels.
  const double edge = std::max(1.0, size / 16.0) * scale;
  constexpr int kSamples = 4;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double red = 0, green = 0, blue = 0, alpha = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Paint paint = paint_at(kind, frame, (px + (sx + 0.5) / kSamples) * scale,
                                       (py + (sy + 0.5) / kSamples) * scale, edge);
          red += paint.colour.red * paint.alpha;
          green += paint.colour.green * paint.alpha;
          blue += paint.colour.blue * paint.alpha;
          alpha += paint.alpha;
        }
      }
      std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      if (alpha > 0) {
        pixel[0] = static_cast<std::uint8_t>(std::lround(red / alpha * 255.0));
        pixel[1] = static_cast<std::uint8_t>(std::lround(green / alpha * 255.0));
        pixel[2] = static_cast<std::uint8_t>(std::lround(blue / alpha * 255.0));
      }
      pixel[3] = static_cast<std::uint8_t>(std::lround(alpha / (kSamples * kSamples) * 255.0));
    }
  }
  return image;
}

}  // namespace velamark
