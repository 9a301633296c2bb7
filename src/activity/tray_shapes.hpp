#pragma once

#include <algorithm>
#include <cmath>

#include "activity/tray_glyph.hpp"

// Which parts of the tray glyph cover a point of the 44 x 44 square: shared by the template
// pictures and the pictures in the application's colours.
namespace velamark::tray_glyph {

inline bool inside_shield(double x, double y) {
  if (y < kTop || y > kBottom)
    return false;
  const double dip = kDip * (1.0 - std::pow((x - kMid) / kHalfWidth, 2));
  if (y < kTop + dip)
    return false;
  if (y <= kShoulder)
    return x >= kLeft && x <= kRight;
  const double t = (y - kShoulder) / (kBottom - kShoulder);
  const double width = kHalfWidth * std::sqrt(std::max(0.0, 1.0 - t * t));
  return std::abs(x - kMid) <= width;
}

inline bool inside_sail(double x, double y) {
  if (x < kMast || y < kSailTop || y > kSailFoot)
    return false;
  const double reach = (y - kSailTop) / (kSailFoot - kSailTop) * kSailReach;
  return x <= kMast + reach;
}

inline bool inside_hull(double x, double y) {
  return y >= kHullTop && y <= kHullBottom && x >= kHullLeft && x <= kHullRight;
}

inline bool glyph_at(double x, double y) {
  return inside_shield(x, y) && !inside_sail(x, y) && !inside_hull(x, y);
}

inline double badge_bar_distance(double x, double y) {
  // Distance from the bar running from upper left to lower right through the centre.
  return std::abs((x - kBadgeX) - (y - kBadgeY)) / std::sqrt(2.0);
}

}  // namespace velamark::tray_glyph
