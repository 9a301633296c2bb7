#include "activity/tray_artwork.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace velamark {

namespace {

// The glyph is a shield with a sail cut out of it; these are its rows and columns in the
// 44 x 44 square.
constexpr double kTop = 6.0;
constexpr double kBottom = 38.0;
constexpr double kLeft = 9.0;
constexpr double kRight = 35.0;
constexpr double kShoulder = 20.0;  // where the straight sides start to curve to the point

bool inside_shield(double x, double y) {
  if (y < kTop || y > kBottom)
    return false;
  const double mid = (kLeft + kRight) / 2;
  const double half = (kRight - kLeft) / 2;
  // A gentle dip in the middle of the top edge.
  const double dip = 1.5 * (1.0 - std::pow((x - mid) / half, 2));
  if (y < kTop + dip)
    return false;
  if (y <= kShoulder)
    return x >= kLeft && x <= kRight;
  // Below the shoulders the sides narrow along a curve to the point at the bottom.
  const double t = (y - kShoulder) / (kBottom - kShoulder);
  const double width = half * std::sqrt(std::max(0.0, 1.0 - t * t));
  return std::abs(x - mid) <= width;
}

bool inside_sail(double x, double y) {
  // A triangular sail with its mast on the left, cut out of the shield.
  const double mast = 17.5;
  if (x < mast || y < 11.0 || y > 28.0)
    return false;
  const double reach = (y - 11.0) / (28.0 - 11.0) * 11.5;  // widens towards the boom
  if (x > mast + reach)
    return false;
  return true;
}

bool inside_hull(double x, double y) {
  return y >= 30.0 && y <= 31.8 && x >= 15.0 && x <= 29.0;
}

bool glyph_at(double x, double y) {
  return inside_shield(x, y) && !inside_sail(x, y) && !inside_hull(x, y);
}

// The failure badge: a filled circle with a diagonal bar, over the lower right corner.
constexpr double kBadgeX = 33.0, kBadgeY = 33.0, kBadgeR = 9.5, kBadgeGap = 1.8;

double badge_bar_distance(double x, double y) {
  // Distance from the bar running from upper left to lower right through the centre.
  return std::abs((x - kBadgeX) - (y - kBadgeY)) / std::sqrt(2.0);
}

// Alpha (0..1) of one kind of picture at one point.
double coverage(TrayIconKind kind, int frame, double x, double y) {
  if (kind == TrayIconKind::failed) {
    const double r = std::hypot(x - kBadgeX, y - kBadgeY);
    if (r <= kBadgeR)
      return badge_bar_distance(x, y) <= 1.6 ? 0.0 : 1.0;
    if (r <= kBadgeR + kBadgeGap)
      return 0.0;  // the badge is cut out of the glyph with a small margin
    return glyph_at(x, y) ? 1.0 : 0.0;
  }
  if (!glyph_at(x, y))
    return 0.0;
  if (kind == TrayIconKind::idle)
    return 1.0;
  // Busy: the glyph dimmed to 89/255 with a bright band sweeping down, one frame per 5.5 rows.
  // The band is 11 rows at full strength and fades out over 5.5 rows on each side; in frame 0
  // only its lower edge has entered at the top, in frame 7 only its upper edge is left.
  const double centre = kTop - 5.5 + 5.5 * frame;
  const double distance = std::abs(y - centre);
  double band = 0.0;
  if (distance <= 5.5)
    band = 1.0;
  else if (distance < 11.0)
    band = (11.0 - distance) / 5.5;
  const double dim = 89.0 / 255.0;
  return dim + (1.0 - dim) * band;
}

}  // namespace

RgbaImage draw_tray_icon(TrayIconKind kind, int frame) {
  RgbaImage image{kTrayIconSize, kTrayIconSize, {}};
  image.pixels.assign(kTrayIconSize * kTrayIconSize * 4, 0);
  constexpr int kSamples = 4;  // 4 x 4 samples a pixel smooth the edges
  for (int py = 0; py < kTrayIconSize; ++py) {
    for (int px = 0; px < kTrayIconSize; ++px) {
      double sum = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          sum += coverage(kind, frame, px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
        }
      }
      const double alpha = sum / (kSamples * kSamples);
      image.pixels[(py * kTrayIconSize + px) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(alpha * 255.0));
    }
  }
  return image;
}

const std::string& tray_icon_png(TrayIconKind kind, int frame) {
  static std::once_flag once;
  static std::array<std::string, 2 + kBusyFrameCount> icons;
  std::call_once(once, [] {
    icons[0] = encode_rgba_png(draw_tray_icon(TrayIconKind::idle));
    icons[1] = encode_rgba_png(draw_tray_icon(TrayIconKind::failed));
    for (int f = 0; f < kBusyFrameCount; ++f)
      icons[2 + f] = encode_rgba_png(draw_tray_icon(TrayIconKind::busy, f));
  });
  switch (kind) {
    case TrayIconKind::idle:
      return icons[0];
    case TrayIconKind::failed:
      return icons[1];
    case TrayIconKind::busy:
      break;
  }
  return icons[2 + std::clamp(frame, 0, kBusyFrameCount - 1)];
}

}  // namespace velamark
