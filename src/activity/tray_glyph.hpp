#pragma once

// The tray glyph's geometry in the 44 x 44 square, shared by the pixel drawing and the SVG:
// a shield with a sail and a hull cut out of it, a failure badge over its lower right corner,
// and the busy band that sweeps it.
namespace velamark::tray_glyph {

// The shield: straight sides down to the shoulders, then a half ellipse down to the point; its
// top edge dips by kDip in the middle (a parabola).
inline constexpr double kTop = 6.0;
inline constexpr double kBottom = 38.0;
inline constexpr double kLeft = 9.0;
inline constexpr double kRight = 35.0;
inline constexpr double kShoulder = 20.0;
inline constexpr double kDip = 1.5;
inline constexpr double kMid = (kLeft + kRight) / 2;
inline constexpr double kHalfWidth = (kRight - kLeft) / 2;

// The sail: a triangle with its mast on the left, widening to kSailReach at its foot.
inline constexpr double kMast = 17.5;
inline constexpr double kSailTop = 11.0;
inline constexpr double kSailFoot = 28.0;
inline constexpr double kSailReach = 11.5;

// The hull: a bar under the sail.
inline constexpr double kHullLeft = 15.0;
inline constexpr double kHullRight = 29.0;
inline constexpr double kHullTop = 30.0;
inline constexpr double kHullBottom = 31.8;

// The failure badge: a disc crossed by a bar from upper left to lower right, cut out of the
// glyph with a margin.
inline constexpr double kBadgeX = 33.0;
inline constexpr double kBadgeY = 33.0;
inline constexpr double kBadgeRadius = 9.5;
inline constexpr double kBadgeMargin = 1.8;
inline constexpr double kBadgeBarHalfWidth = 1.6;

// Busy: the glyph dimmed to 89/255 under a band at full strength kBandCore rows either side of
// its centre, fading out linearly over kBandFade more rows; the centre moves kBandStep rows a
// frame, from kTop - kBandStep in frame 0.
inline constexpr double kBusyDim = 89.0 / 255.0;
inline constexpr double kBandCore = 5.5;
inline constexpr double kBandFade = 5.5;
inline constexpr double kBandStep = 5.5;

inline constexpr double band_centre(int frame) {
  return kTop - kBandStep + kBandStep * frame;
}

}  // namespace velamark::tray_glyph
