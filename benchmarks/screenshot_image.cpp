/*
 * Builds a repeatable screenshot-like RGBA image by painting layers in order onto a zero-filled
 * buffer, later layers overwriting earlier ones: background and window chrome, a shaded sidebar,
 * random lines of glyph-like strokes, a shaded photo area with grain, then gradient buttons. Every
 * pixel write goes through Canvas::put, which drops coordinates outside the image. A fixed-seed
 * generator drives all the random choices.
 */
#include "screenshot_image.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace velamark::bench {
namespace {

struct Canvas {
  // Refers to the caller's image, so the image must outlive the Canvas.
  RgbaImage& image;

  void put(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x >= image.width || y >= image.height) {
      return;
    }
    // Pixels are row-major, 4 bytes each; for width 100, (3,2) starts at byte (2*100+3)*4 = 812.
    std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  }
  // Fills the half-open rectangle [x0,x1)×[y0,y1); it paints nothing when x1 <= x0 or y1 <= y0.
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t r,
            std::uint8_t g, std::uint8_t b) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        put(x, y, r, g, b);
      }
    }
  }
};

}  // namespace

RgbaImage make_screenshot(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  Canvas canvas{image};
  // The fixed seed makes the same size give the same strokes and grain on each run.
  std::mt19937 random(20261212);
  // Desktop background and window.
  canvas.fill(0, 0, width, height, 236, 238, 241);
  canvas.fill(0, 0, width, 56, 52, 56, 64);  // top bar
  canvas.fill(width / 20, 100, width - width / 20, height - 60, 255, 255, 255);
  canvas.fill(width / 20, 100, width - width / 20, 160, 246, 246, 248);  // title bar
  // Sidebar with a vertical gradient.
  const std::uint32_t side0 = width / 20, side1 = width / 20 + width / 6;
  for (std::uint32_t y = 160; y < height - 60; ++y) {
    // Shade runs from 226 at y=160 toward 246 at the bottom; with height 1080, y=590 gives 226 +
    // 20*430/860 = 236.
    auto shade = static_cast<std::uint8_t>(226 + 20 * (y - 160) / (height - 220));
    canvas.fill(side0, y, side1, y + 1, shade, shade,
                static_cast<std::uint8_t>(shade + 6 > 255 ? 255 : shade + 6));
  }
  // Lines of text: words of glyphs in a few ink colours, each glyph a handful of strokes of
  // varied height with anti-aliased edges of varied grey.
  const std::uint8_t inks[][3] = {
      {40, 42, 48}, {40, 42, 48}, {170, 40, 90}, {20, 110, 180}, {30, 140, 60}};
  std::uniform_int_distribution<int> glyph_width(8, 16), word_length(2, 9), coin(0, 99);
  std::uniform_int_distribution<int> ink_pick(0, 4), edge_shade(110, 215);
  // Lines are 34 px apart from y=190 and stop while a 30 px line still fits above height-420,
  // where the photo area begins.
  for (std::uint32_t line_top = 190; line_top + 30 < height - 420; line_top += 34) {
    std::uint32_t x = side1 + 40 + 24 * static_cast<std::uint32_t>(random() % 4);
    // A random cut of up to 699 px gives each line a ragged right end.
    const std::uint32_t line_end = width - width / 20 - 60 - (random() % 700);
    const std::uint8_t* ink = inks[ink_pick(random)];
    while (x + 120 < line_end) {
      int letters = word_length(random);
      if (coin(random) < 30) {
        ink = inks[ink_pick(random)];
      }
      for (int i = 0; i < letters; ++i) {
        int w = glyph_width(random);
        // Two to four strokes spread over the glyph width; w=12 with 3 strokes puts them at
        // offsets 0, 4 and 8.
        int strokes = 2 + coin(random) % 3;
        for (int s = 0; s < strokes; ++s) {
          std::uint32_t gx = x + static_cast<std::uint32_t>((s * w) / strokes);
          std::uint32_t top = line_top + static_cast<std::uint32_t>(coin(random) % 12);
          std::uint32_t bottom = line_top + 22 + static_cast<std::uint32_t>(coin(random) % 6);
          canvas.fill(gx, top, gx + 2, bottom, ink[0], ink[1], ink[2]);
          auto edge = static_cast<std::uint8_t>(edge_shade(random));
          // A grey column right of each 2-px stroke and a pale one left of it, one row shorter at
          // each end, soften the edges.
          canvas.fill(gx + 2, top, gx + 3, bottom, edge, edge,
                      static_cast<std::uint8_t>(edge + 8 > 255 ? 255 : edge + 8));
          canvas.fill(gx - 1, top + 1, gx, bottom - 1, 235, 232, 228);
        }
        // Six glyphs in ten also get a 2-px horizontal bar across their width.
        if (coin(random) < 60) {
          std::uint32_t bar = line_top + static_cast<std::uint32_t>(coin(random) % 22);
          canvas.fill(x, bar, x + static_cast<std::uint32_t>(w), bar + 2, ink[0], ink[1], ink[2]);
        }
        x += static_cast<std::uint32_t>(w + 2 + coin(random) % 3);
      }
      x += 12;
    }
  }
  // A photo-like area: smooth two-axis shading with grain.
  const std::uint32_t px0 = side1 + 40, py0 = height - 400, px1 = px0 + 900, py1 = height - 90;
  std::uniform_int_distribution<int> grain(-3, 3);
  for (std::uint32_t y = py0; y < py1; ++y) {
    for (std::uint32_t x = px0; x < px1; ++x) {
      // u and v run from 0 to 1 across the area; the clamps below keep channels in range once
      // grain is added.
      double u = double(x - px0) / (px1 - px0), v = double(y - py0) / (py1 - py0);
      int r = static_cast<int>(60 + 150 * u + 20 * std::sin(v * 6.0)) + grain(random);
      int g = static_cast<int>(90 + 100 * v) + grain(random);
      int b = static_cast<int>(160 - 80 * u * v) + grain(random);
      canvas.put(x, y, static_cast<std::uint8_t>(std::clamp(r, 0, 255)),
                 static_cast<std::uint8_t>(std::clamp(g, 0, 255)),
                 static_cast<std::uint8_t>(std::clamp(b, 0, 255)));
    }
  }
  // Buttons with a horizontal gradient.
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Four 220-px buttons are placed right to left, 260 px apart.
    std::uint32_t bx = width - width / 20 - 260 * (i + 1), by = height - 140;
    for (std::uint32_t x = bx; x < bx + 220; ++x) {
      // Red rises from 30 to 84 across the button, since (219)/4 = 54; green stays 100 above it.
      auto shade = static_cast<std::uint8_t>(30 + (x - bx) / 4);
      canvas.fill(x, by, x + 1, by + 56, shade, static_cast<std::uint8_t>(100 + shade), 220);
    }
  }
  return image;
}

}  // namespace velamark::bench
