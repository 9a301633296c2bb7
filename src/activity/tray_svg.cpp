// The tray pictures as symbolic SVG icons: panels that draw tray icons in their own colour
// replace the fill of every path and circle with it, so the shape is all that counts here.
#include <cmath>
#include <cstdio>
#include <string>

#include "activity/tray_artwork.hpp"
#include "activity/tray_glyph.hpp"

namespace velamark {

namespace {

using namespace tray_glyph;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out(text);
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.')
    out.pop_back();
  return out;
}

std::string point(double x, double y) {
  return number(x) + "," + number(y);
}

// The glyph as one even-odd path: the shield, with the sail and the hull inside it as holes.
std::string glyph_path() {
  const double ry = kBottom - kShoulder;
  // The top edge's dip is a parabola, which a quadratic curve with its control point at twice
  // the dip draws exactly.
  return "M" + point(kLeft, kTop) + "Q" + point(kMid, kTop + 2 * kDip) + " " + point(kRight, kTop) +
         "L" + point(kRight, kShoulder) + "A" + point(kHalfWidth, ry) + " 0 0 1 " +
         point(kMid, kBottom) + "A" + point(kHalfWidth, ry) + " 0 0 1 " + point(kLeft, kShoulder) +
         "Z" + "M" + point(kMast, kSailTop) + "L" + point(kMast, kSailFoot) + "L" +
         point(kMast + kSailReach, kSailFoot) + "Z" + "M" + point(kHullLeft, kHullTop) + "H" +
         number(kHullRight) + "V" + number(kHullBottom) + "H" + number(kHullLeft) + "Z";
}

std::string circle_path(double x, double y, double r) {
  const std::string radius = point(r, r);
  return "M" + point(x + r, y) + "A" + radius + " 0 1 0 " + point(x - r, y) + "A" + radius +
         " 0 1 0 " + point(x + r, y) + "Z";
}

// A clip path that keeps the whole square but the hole `d`.
std::string clip_without(const std::string& id, const std::string& hole) {
  return "<clipPath id=\"" + id + "\"><path clip-rule=\"evenodd\" d=\"M0,0H44V44H0Z" + hole +
         "\"/></clipPath>";
}

// Filled shapes carry the symbolic colour: hosts that recolour by class (ColorScheme-Text) set
// `color`, those that recolour by style sheet replace the fill; others show the neutral grey.
constexpr const char* kShape = R"( class="ColorScheme-Text" style="fill:currentColor")";

}  // namespace

std::string tray_icon_svg(TrayIconKind kind, int frame) {
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 44 44" )"
      R"(color="#bebebe">)";
  const std::string glyph = glyph_path();
  switch (kind) {
    case TrayIconKind::idle:
      svg += "<path" + std::string(kShape) + " fill-rule=\"evenodd\" d=\"" + glyph + "\"/>";
      break;
    case TrayIconKind::failed: {
      // The bar across the badge: a band along the diagonal through its centre.
      const double reach = kBadgeRadius + 1;
      const double off = kBadgeBarHalfWidth / std::sqrt(2.0);
      const std::string bar = "M" + point(kBadgeX - reach + off, kBadgeY - reach - off) + "L" +
                              point(kBadgeX + reach + off, kBadgeY + reach - off) + "L" +
                              point(kBadgeX + reach - off, kBadgeY + reach + off) + "L" +
                              point(kBadgeX - reach - off, kBadgeY - reach + off) + "Z";
      svg += "<defs>" +
             clip_without("margin", circle_path(kBadgeX, kBadgeY, kBadgeRadius + kBadgeMargin)) +
             clip_without("bar", bar) + "</defs>";
      svg += "<path" + std::string(kShape) +
             " clip-path=\"url(#margin)\" fill-rule=\"evenodd\" d=\"" + glyph + "\"/>";
      svg += "<circle" + std::string(kShape) + " clip-path=\"url(#bar)\" cx=\"" + number(kBadgeX) +
             "\" cy=\"" + number(kBadgeY) + "\" r=\"" + number(kBadgeRadius) + "\"/>";
      break;
    }
    case TrayIconKind::busy: {
      // The dimmed glyph, and over it the glyph again through a mask that holds the band. The
      // mask's shape is a polygon, which no host's style sheet recolours.
      const double centre = band_centre(frame);
      const double reach = kBandCore + kBandFade;
      const double core = kBandCore / (2 * reach);
      svg += "<defs><linearGradient id=\"fade\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" +
             number(centre - reach) + "\" x2=\"0\" y2=\"" + number(centre + reach) + "\">" +
             "<stop offset=\"0\" stop-color=\"#fff\" stop-opacity=\"0\"/>" + "<stop offset=\"" +
             number(0.5 - core) + "\" stop-color=\"#fff\"/>" + "<stop offset=\"" +
             number(0.5 + core) + "\" stop-color=\"#fff\"/>" +
             "<stop offset=\"1\" stop-color=\"#fff\" stop-opacity=\"0\"/></linearGradient>" +
             "<mask id=\"band\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"44\" " +
             "height=\"44\"><polygon fill=\"url(#fade)\" points=\"0," + number(centre - reach) +
             " 44," + number(centre - reach) + " 44," + number(centre + reach) + " 0," +
             number(centre + reach) + "\"/></mask></defs>";
      svg += "<path" + std::string(kShape) + " fill-opacity=\"" + number(kBusyDim) +
             "\" fill-rule=\"evenodd\" d=\"" + glyph + "\"/>";
      svg += "<path" + std::string(kShape) + " mask=\"url(#band)\" fill-rule=\"evenodd\" d=\"" +
             glyph + "\"/>";
      break;
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace velamark
