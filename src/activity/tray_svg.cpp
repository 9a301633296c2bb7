// The tray pictures as symbolic SVG icons. Panels recolour symbolic icons in different ways
// (a style sheet that replaces the fill of every path, a class that sets the colour) and render
// them with different SVG renderers, some without masks or clip paths; so each picture is
// plain even-odd paths with a fill opacity, its shapes cut by computing them here: the curves
// are flattened and the cut-outs are clipped polygons.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "activity/tray_artwork.hpp"
#include "activity/tray_glyph.hpp"

namespace velamark {

namespace {

using namespace tray_glyph;

struct Point {
  double x;
  double y;
};
using Polygon = std::vector<Point>;
// Shapes filled together by the even-odd rule: a point is filled when it lies in an odd number
// of them.
using Shapes = std::vector<Polygon>;

Polygon shield() {
  Polygon outline;
  // The top edge dips in the middle (a parabola), from left to right.
  constexpr int kTopSteps = 12;
  for (int i = 0; i <= kTopSteps; ++i) {
    const double u = -1.0 + 2.0 * i / kTopSteps;
    outline.push_back({kMid + u * kHalfWidth, kTop + kDip * (1 - u * u)});
  }
  // Down the right side to the shoulder, round the half ellipse to the left shoulder.
  constexpr int kCurveSteps = 48;
  for (int i = 0; i <= kCurveSteps; ++i) {
    const double angle = std::numbers::pi * i / kCurveSteps;
    outline.push_back(
        {kMid + kHalfWidth * std::cos(angle), kShoulder + (kBottom - kShoulder) * std::sin(angle)});
  }
  return outline;
}

Polygon sail() {
  return {{kMast, kSailTop}, {kMast + kSailReach, kSailFoot}, {kMast, kSailFoot}};
}

Polygon hull() {
  return {{kHullLeft, kHullTop},
          {kHullRight, kHullTop},
          {kHullRight, kHullBottom},
          {kHullLeft, kHullBottom}};
}

Polygon circle(double x, double y, double r) {
  constexpr int kSteps = 64;
  Polygon outline;
  for (int i = 0; i < kSteps; ++i) {
    const double angle = 2 * std::numbers::pi * i / kSteps;
    outline.push_back({x + r * std::cos(angle), y + r * std::sin(angle)});
  }
  return outline;
}

// The part of `subject` where a·x + b·y <= c (Sutherland-Hodgman, one half-plane).
Polygon clip(const Polygon& subject, double a, double b, double c) {
  Polygon kept;
  const auto inside = [&](Point p) { return a * p.x + b * p.y <= c; };
  for (std::size_t i = 0; i < subject.size(); ++i) {
    const Point from = subject[i];
    const Point to = subject[(i + 1) % subject.size()];
    if (inside(from))
      kept.push_back(from);
    if (inside(from) != inside(to)) {
      const double t = (c - a * from.x - b * from.y) / (a * (to.x - from.x) + b * (to.y - from.y));
      kept.push_back({from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)});
    }
  }
  return kept;
}

// The part of `subject` inside the convex polygon `region`.
Polygon clip(Polygon subject, const Polygon& region) {
  Point centre{0, 0};
  for (Point p : region) {
    centre.x += p.x / region.size();
    centre.y += p.y / region.size();
  }
  for (std::size_t i = 0; i < region.size() && !subject.empty(); ++i) {
    const Point from = region[i];
    const Point to = region[(i + 1) % region.size()];
    // The edge's line, oriented so that the region's centre is on the kept side.
    double a = to.y - from.y, b = from.x - to.x;
    double c = a * from.x + b * from.y;
    if (a * centre.x + b * centre.y > c) {
      a = -a;
      b = -b;
      c = -c;
    }
    subject = clip(subject, a, b, c);
  }
  return subject;
}

// Every shape cut down to the horizontal band top <= y <= bottom.
Shapes within_rows(const Shapes& shapes, double top, double bottom) {
  Shapes kept;
  for (const Polygon& shape : shapes) {
    Polygon part = clip(clip(shape, 0, 1, bottom), 0, -1, -top);
    if (part.size() >= 3)
      kept.push_back(std::move(part));
  }
  return kept;
}

// The glyph: the shield with the sail and the hull as holes.
Shapes glyph() {
  return {shield(), sail(), hull()};
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out(text);
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.')
    out.pop_back();
  return out == "-0" ? "0" : out;
}

// One path of even-odd shapes in the symbolic colour, at `opacity`.
std::string path(const Shapes& shapes, double opacity = 1.0) {
  std::string d;
  for (const Polygon& shape : shapes) {
    for (std::size_t i = 0; i < shape.size(); ++i)
      d += (i == 0 ? "M" : "L") + number(shape[i].x) + "," + number(shape[i].y);
    d += "Z";
  }
  // Hosts that recolour by class (ColorScheme-Text) set `color`; hosts that recolour by style
  // sheet replace the fill; the others show the neutral grey of the document's colour.
  std::string element = R"(<path class="ColorScheme-Text" style="fill:currentColor")";
  if (opacity < 1.0)
    element += " fill-opacity=\"" + number(opacity) + "\"";
  return element + " fill-rule=\"evenodd\" d=\"" + d + "\"/>";
}

}  // namespace

std::string tray_icon_svg(TrayIconKind kind, int frame) {
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 44 44" )"
      R"(color="#bebebe">)";
  switch (kind) {
    case TrayIconKind::idle:
      svg += path(glyph());
      break;
    case TrayIconKind::failed: {
      // The glyph less a disc around the badge: each shape and its part inside the disc (the
      // even-odd rule takes the second away from the first).
      const Polygon margin = circle(kBadgeX, kBadgeY, kBadgeRadius + kBadgeMargin);
      Shapes cut = glyph();
      for (const Polygon& shape : glyph()) {
        Polygon inside = clip(shape, margin);
        if (inside.size() >= 3)
          cut.push_back(std::move(inside));
      }
      svg += path(cut);
      // The badge: its disc less the bar along the diagonal, that is the two sides of the bar.
      const Polygon disc = circle(kBadgeX, kBadgeY, kBadgeRadius);
      const double offset = kBadgeBarHalfWidth * std::numbers::sqrt2;
      const double c = kBadgeX - kBadgeY;  // the diagonal: x - y = c
      svg += path({clip(disc, 1, -1, c - offset), clip(disc, -1, 1, -(c + offset))});
      break;
    }
    case TrayIconKind::busy: {
      // The dimmed glyph, and over it the band in layers that narrow towards its core: where
      // the first j of kLayers layers overlap, their opacities 1/kLayers, 1/(kLayers - 1), ...
      // add up to j/kLayers, so the band fades out in steps of a fraction of a row.
      svg += path(glyph(), kBusyDim);
      constexpr int kLayers = 8;
      const double centre = band_centre(frame);
      for (int j = 1; j <= kLayers; ++j) {
        const double reach = kBandCore + kBandFade * (kLayers - j + 0.5) / kLayers;
        const Shapes layer = within_rows(glyph(), centre - reach, centre + reach);
        if (!layer.empty())
          svg += path(layer, 1.0 / (kLayers - j + 1));
      }
      break;
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace velamark
