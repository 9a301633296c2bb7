/*
 * Tests the review composition, from turning normalized boxes into pixel rectangles with margins,
 * through choosing which rectangles to black out, to `compose_review` and its optional
 * `ReviewComposeCache`. `compose_review` takes the protected PNG and stacks three things on it in
 * order: confirmed-layer pixels for the shown protected detections, the protected margins of
 * hidden faces, and black rectangles for covered review areas and drawn user areas. The synthetic
 * layers put each pixel's position in red and green and its source layer in blue, so any output
 * pixel can be traced to where it came from. The cache is filled by `prepare_review_layers`,
 * possibly on other threads, and every result composed with a cache must match the uncached result
 * byte for byte.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <latch>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "flows/review_compose.hpp"
#include "image/png_codec.hpp"
#include "support/strict_png_read.hpp"

namespace velamark {
namespace {

using testing::strict_libpng_read;

// A quiet NaN used to check that NaN coordinates count as 0 when converting, and are refused when
// they come from a drawn area.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Worked case: {0.1, 0.2, 0.3, 0.4} on 1000 × 800 gives x 0.1·1000 = 100 and 0.3·1000 = 300, and y
// 0.2·800 = 160 and 0.4·800 = 320; a margin of 3 moves each edge out to 97, 157, 303, 323.
// Rounding goes outwards, so 123.4 floors to 123 and 123.6 ceils to 124. A margin of the largest
// uint64 must still clip to the image and not overflow.
TEST(BboxToPixelRect, RoundsOutwardsGrowsByTheMarginAndClips) {
  // The bbox holds left, top, right and bottom as fractions; indices 0 and 2 scale by w and 1 and
  // 3 by h. `expected` uses the same order in pixels.
  const struct {
    BoundingBox bbox;
    std::uint32_t w, h;
    std::uint64_t margin;
    PixelRect expected;
  } cases[] = {
      {{0.1, 0.2, 0.3, 0.4}, 1000, 800, 0, {100, 160, 300, 320}},
      {{0.1, 0.2, 0.3, 0.4}, 1000, 800, 3, {97, 157, 303, 323}},
      {{0, 0, 1, 1}, 1000, 800, 0, {0, 0, 1000, 800}},
      {{0, 0, 1, 1}, 1000, 800, 50, {0, 0, 1000, 800}},
      {{0, 0, 1, 1}, 7, 5, std::numeric_limits<std::uint64_t>::max(), {0, 0, 7, 5}},
      // Top and bottom on one row: empty, until a margin opens it.
      {{0.1234, 0.5, 0.1236, 0.5}, 1000, 800, 0, {123, 400, 124, 400}},
      {{0.1234, 0.5, 0.1236, 0.5}, 1000, 800, 2, {121, 398, 126, 402}},
      // NaN and negative values count as 0; values past the edge are clipped.
      {{kNaN, -0.5, 1.5, kNaN}, 100, 100, 0, {0, 0, 100, 0}},
      {{0.999, 0.999, 2e300, 1e30}, 100, 100, 0, {99, 99, 100, 100}},
  };
  // On failure, the streamed message names the box and the margin, so a failing row of the table
  // can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(bbox_to_pixel_rect(c.bbox, c.w, c.h, c.margin), c.expected)
        << c.bbox[0] << " " << c.bbox[1] << " " << c.bbox[2] << " " << c.bbox[3] << " m"
        << c.margin;
  }
  // A rectangle whose top equals its bottom (400 and 400 here) counts as empty even though its
  // width is 1.
  EXPECT_TRUE(bbox_to_pixel_rect({0.1234, 0.5, 0.1236, 0.5}, 1000, 800, 0).empty());
}

// Pins `cover_margin` for a range of sizes: it is never below 3 here, and it steps from 3 to 4
// between 874 and 875 square.
TEST(ReviewMargins, FollowTheImageSizeAndTheFaceSize) {
  const struct {
    std::uint32_t w, h;
    std::uint64_t margin;
  } covers[] = {{1000, 800, 3}, {1920, 1080, 4}, {2880, 1800, 7},
                {875, 875, 4},  {874, 874, 3},   {10, 10, 3}};
  // `c` is copied by value; the struct is three integers.
  for (auto c : covers) {
    EXPECT_EQ(cover_margin(c.w, c.h), c.margin) << c.w << "x" << c.h;
  }
  // A face 0.3 − 0.1 wide on 1000 pixels is a hair under 200 pixels: a quarter, rounded up, is 50.
  EXPECT_EQ(hidden_detection_margin({"visual:1", "FACE", {0.1, 0.1, 0.3, 0.15}}, 1000, 800), 50u);
  // A FACE box 0.1 wide (100 px) and 0.4 tall (0.4 × 800 = 320 px) gets a quarter of its larger
  // side: 320 / 4 = 80.
  EXPECT_EQ(hidden_detection_margin({"visual:1", "FACE", {0.1, 0.1, 0.2, 0.5}}, 1000, 800), 80u);
  // The label match is case-sensitive: a lowercase "face" gets the image's cover margin (3 for
  // 1000 × 800) and not the face margin.
  EXPECT_EQ(hidden_detection_margin({"visual:1", "face", {0.1, 0.1, 0.3, 0.15}}, 1000, 800), 3u);
  // A text detection gets the cover margin whatever its size.
  EXPECT_EQ(hidden_detection_margin({"text:1", "EMAIL", {0.1, 0.1, 0.9, 0.9}}, 1000, 800), 3u);
}

// Covered ids {2, 4} come out in the order of the areas list (id 4 first, then id 2), not in id
// order. Id 9 is not covered and is skipped. Drawn areas are appended last.
TEST(CollectCoverRects, TakesCoveredReviewAreasOnlyWhenShownByDefaultThenTheDrawnOnes) {
  std::vector<ReviewArea> areas = {{4, "a", {0.1, 0.1, 0.2, 0.2}},
                                   {2, "b", {0.3, 0.3, 0.4, 0.4}},
                                   {9, "c", {0.5, 0.5, 0.6, 0.6}}};
  std::vector<UserArea> drawn = {{0.7, 0.7, 0.8, 0.8}};
  // `true` means covered review areas are shown by default, so their boxes join the cover list.
  auto visible = collect_cover_rects(areas, {2, 4}, true, drawn);
  EXPECT_EQ(visible, (std::vector<BoundingBox>{areas[0].bbox, areas[1].bbox, drawn[0]}));
  // When review areas are hidden by default, only the drawn areas are covered.
  auto hidden = collect_cover_rects(areas, {2, 4}, false, drawn);
  EXPECT_EQ(hidden, (std::vector<BoundingBox>{drawn[0]}));
}

// A protected image and a confirmed layer that tell their pixels apart by the blue channel
// and carry each pixel's position in red and green.
constexpr std::uint8_t kProtectedBlue = 50;
// The blue values differ so each output pixel reveals its source layer; black (blue 0) differs
// from both.
constexpr std::uint8_t kConfirmedBlue = 200;

// Red and green hold x and y truncated to 8 bits, so positions are unique only below 256 in each
// direction; every image traced by position here fits that.
Bytes position_png(std::uint32_t w, std::uint32_t h, std::uint8_t blue) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), blue, 255});
    }
  }
  return encode_png(image).value();
}

// Builds both layers at the same size, as `compose_review` requires, and marks review areas as
// shown by default so covered ids turn black.
RedactedImage redaction_of(std::uint32_t w, std::uint32_t h) {
  RedactedImage redaction;
  redaction.png_bytes = position_png(w, h, kProtectedBlue);
  redaction.confirmed_png = position_png(w, h, kConfirmedBlue);
  redaction.review_default_visible = true;
  return redaction;
}

// A half-open pixel box: left and top are inside, right and bottom are not, matching how the
// expected rectangles are written.
struct Box {
  std::uint32_t left, top, right, bottom;
  bool contains(std::uint32_t x, std::uint32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
};

// The expected image is layered as follows: black wins; otherwise a pixel inside a shown detection
// shows the confirmed layer, unless it lies inside a hidden detection's protected margin;
// everything else stays protected. Covered area 5 spans 160–180 × 80–90 on 200 × 100, and with
// margin 3 it becomes 157–183 × 77–93.
TEST(ComposeReview, StacksRevealedDetectionsProtectedMarginsAndBlackInOrder) {
  // 200 × 100: the black margin is 3.
  RedactedImage redaction = redaction_of(200, 100);
  // Only id 5 is passed as covered below; id 6 is listed but stays unblackened.
  redaction.review_areas = {{5, "dubbio", {0.8, 0.8, 0.9, 0.9}}, {6, "altro", {0, 0, 0.1, 0.1}}};
  redaction.protected_areas = {
      {"text:1", "EMAIL", {0.1, 0.1, 0.5, 0.5}},      // shown: pixels 20–100 × 10–50
      {"visual:2", "FACE", {0.4, 0.2, 0.6, 0.4}},     // hidden, margin 10: 70–130 × 10–50
      {"text:3", "PHONE", {0.05, 0.45, 0.15, 0.55}},  // hidden, margin 3: 7–33 × 42–58
      {"text:4", "IBAN", {0.7, 0.1, 0.95, 0.2}},      // shown: 140–190 × 10–20
  };
  std::vector<UserArea> drawn = {{0.3, 0.3, 0.4, 0.6}};  // 60–80 × 30–60, black 57–83 × 27–63
  // Arguments: the redaction, the covered review ids, the drawn areas, and the protected ids to
  // show.
  auto composed = compose_review(redaction, {5}, drawn, {"text:1", "text:4"});
  ASSERT_TRUE(composed.ok());
  auto image = decode_png(*composed);
  ASSERT_TRUE(image.ok());
  ASSERT_EQ(image->width, 200u);
  ASSERT_EQ(image->height, 100u);

  const Box revealed[] = {{20, 10, 100, 50}, {140, 10, 190, 20}};
  const Box kept_protected[] = {{70, 10, 130, 50}, {7, 42, 33, 58}};
  const Box black[] = {{157, 77, 183, 93}, {57, 27, 83, 63}};
  // Counts every mismatching pixel but reports only the first five, so a shifted rectangle doesn't
  // flood the log.
  int wrong = 0;
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      auto inside = [&](const auto& boxes) {
        return std::any_of(std::begin(boxes), std::end(boxes),
                           [&](const Box& b) { return b.contains(x, y); });
      };
      std::array<std::uint8_t, 4> expected;
      // The order of these checks is the stacking order being tested: black, then revealed minus
      // kept-protected, then protected.
      if (inside(black)) {
        expected = {0, 0, 0, 255};
      } else if (inside(revealed) && !inside(kept_protected)) {
        expected = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), kConfirmedBlue,
                    255};
      } else {
        expected = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), kProtectedBlue,
                    255};
      }
      // Pixels are row-major RGBA with 4 bytes each, so pixel (x, y) starts at (y · 200 + x) · 4.
      const std::uint8_t* p = image->pixels.data() + (std::size_t{y} * 200 + x) * 4;
      // Because `&&` short-circuits, `wrong` grows only on a mismatch.
      if (!std::equal(expected.begin(), expected.end(), p) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
                      << int(p[2]) << "," << int(p[3]);
      }
    }
  }
  // The total catches mismatches beyond the five reported.
  EXPECT_EQ(wrong, 0);
}

// With nothing to draw, the stored PNG bytes must come back untouched; bytes that are not a PNG
// prove no decode was tried.
TEST(ComposeReview, AnEmptySelectionReturnsTheServicePngWithoutDecodingIt) {
  RedactedImage redaction;
  redaction.png_bytes = {1, 2, 3, 4, 5};  // not even a PNG: nothing may look at it
  redaction.review_areas = {{3, "", {0.1, 0.1, 0.5, 0.5}}};
  redaction.review_default_visible = false;
  // Nothing selected, or a covered area that is not shown by default: the bytes come back.
  for (const std::set<std::uint32_t>& covered : {std::set<std::uint32_t>{}, {3}}) {
    // Covered id 3 exists, yet with `review_default_visible` false it adds no rectangle, so this
    // is still an empty selection.
    auto composed = compose_review(redaction, covered, {}, {});
    ASSERT_TRUE(composed.ok());
    // Byte equality with the input is the proof that nothing was re-encoded.
    EXPECT_EQ(*composed, redaction.png_bytes);
  }
}

// Every case here must fail validation with a specific error before any decoding happens; the
// three-byte PNG would make a decode fail with a different error.
TEST(ComposeReview, RejectsABadSelectionBeforeDecoding) {
  RedactedImage redaction;
  redaction.png_bytes = {1, 2, 3};  // undecodable: only validation can answer
  redaction.review_areas = {{1, "", {0.1, 0.1, 0.2, 0.2}}};
  redaction.review_default_visible = true;
  // 201 rectangles, one more than the 200 accepted in the next test.
  std::vector<UserArea> many(201, UserArea{0.1, 0.1, 0.5, 0.5});
  // Validation errors are `unsafe` with a detail naming what was refused.
  const AppError unknown_review(ErrorCode::unsafe, "unknown_review_id");
  const AppError unknown_protected(ErrorCode::unsafe, "unknown_protected_area");
  const AppError user_area(ErrorCode::unsafe, "user_area");
  const struct {
    const char* name;
    std::set<std::uint32_t> covered;
    std::vector<UserArea> drawn;
    std::set<std::string> shown;
    AppError expected;
  } cases[] = {
      {"unknown covered id", {7}, {}, {}, unknown_review},
      {"covered checked before shown", {1, 7}, {}, {"text:1"}, unknown_review},
      {"shown id without a confirmed layer", {}, {}, {"text:1"}, unknown_protected},
      {"201 rectangles", {}, many, {}, user_area},
      {"side just under 0.01", {}, {{0.1, 0.1, 0.11, 0.5}}, {}, user_area},
      {"height just under 0.01", {}, {{0.1, 0.1, 0.5, 0.11}}, {}, user_area},
      {"reversed", {}, {{0.5, 0.5, 0.1, 0.1}}, {}, user_area},
      {"NaN", {}, {{kNaN, 0.1, 0.5, 0.5}}, {}, user_area},
      {"beyond the edge", {}, {{0.1, 0.1, 1.0000001, 0.5}}, {}, user_area},
      {"negative", {}, {{-0.0001, 0.1, 0.5, 0.5}}, {}, user_area},
  };
  // `ASSERT_FALSE` stops the test at the first case that wrongly succeeds, before `error()` is
  // read on a success.
  for (const auto& c : cases) {
    auto composed = compose_review(redaction, c.covered, c.drawn, c.shown);
    ASSERT_FALSE(composed.ok()) << c.name;
    EXPECT_EQ(composed.error(), c.expected) << c.name;
  }
}

// Two hundred drawn rectangles, each 0.02 wide, the most and the narrowest accepted.
TEST(ComposeReview, AcceptsTheLargestAllowedSelection) {
  RedactedImage redaction = redaction_of(64, 32);
  std::vector<UserArea> many(200, UserArea{0.1, 0.1, 0.12, 0.5});
  auto composed = compose_review(redaction, {}, many, {});
  ASSERT_TRUE(composed.ok());
  // 0.1 to 0.12 of 64 pixels is 6 to 8, grown by 3 on each side.
  auto image = decode_png(*composed).value();
  // In row 5, x runs from floor(0.1 · 64 = 6.4) = 6 to ceil(0.12 · 64 = 7.68) = 8, and margin 3
  // widens that to 3..11 exclusive. So x 3 and 10 are black (blue 0), and x 2 and 11 keep the
  // protected blue.
  EXPECT_EQ(image.pixels[(5 * 64 + 3) * 4 + 2], 0);
  EXPECT_EQ(image.pixels[(5 * 64 + 2) * 4 + 2], kProtectedBlue);
  EXPECT_EQ(image.pixels[(5 * 64 + 10) * 4 + 2], 0);
  EXPECT_EQ(image.pixels[(5 * 64 + 11) * 4 + 2], kProtectedBlue);
}

// 4096 × 4097 × 4 = 67,125,248 bytes, just over 64 MiB (67,108,864), so a decoded layer of this
// size must be composed.
TEST(ComposeReview, ComposesAPhotoBeyondTheFormerDecodeLimit) {
  // 4096 × 4097 RGBA is over 64 MiB decoded, as a 6000 × 4000 photo is.
  const std::uint32_t w = 4096, h = 4097;
  // Every channel is 255 except blue, which marks the layer, so the PNG compresses small while
  // decoding to full size.
  auto flat = [&](std::uint8_t blue) {
    Bytes pixels(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 2; i < pixels.size(); i += 4)
      pixels[i] = blue;
    return encode_png(w, h, pixels).value();
  };
  RedactedImage redaction;
  redaction.png_bytes = flat(kProtectedBlue);
  redaction.confirmed_png = flat(kConfirmedBlue);
  redaction.protected_areas = {{"text:1", "EMAIL", {0, 0, 0.5, 0.5}}};
  // The shown detection covers the top-left quarter and the drawn area the bottom-right one; the
  // top-right quarter stays protected.
  auto composed = compose_review(redaction, {}, {{0.5, 0.5, 1, 1}}, {"text:1"});
  // Prints the error detail, if any, so a size refusal is told apart from other failures.
  ASSERT_TRUE(composed.ok()) << composed.error().detail.value_or("");
  auto image = decode_png(*composed);
  ASSERT_TRUE(image.ok());
  ASSERT_EQ(image->width, w);
  ASSERT_EQ(image->height, h);
  auto blue_at = [&](std::uint32_t x, std::uint32_t y) {
    return image->pixels[(std::size_t{y} * w + x) * 4 + 2];
  };
  EXPECT_EQ(blue_at(10, 10), kConfirmedBlue);
  EXPECT_EQ(blue_at(w - 1, h - 1), 0);
  EXPECT_EQ(blue_at(w - 1, 10), kProtectedBlue);
}

// A PNG cut to 40 bytes fails to decode, and either layer's failure must surface as
// `capture_failed` with detail "png_decode".
TEST(ComposeReview, PassesDecodingFailuresOnUnchanged) {
  RedactedImage broken_image = redaction_of(8, 8);
  broken_image.png_bytes.resize(40);
  // A drawn rectangle is needed so the protected layer is really decoded instead of returned as it
  // is.
  auto composed = compose_review(broken_image, {}, {{0.1, 0.1, 0.5, 0.5}}, {});
  ASSERT_FALSE(composed.ok());
  EXPECT_EQ(composed.error(), AppError(ErrorCode::capture_failed, "png_decode"));

  RedactedImage broken_layer = redaction_of(8, 8);
  broken_layer.protected_areas = {{"text:1", "EMAIL", {0.1, 0.1, 0.5, 0.5}}};
  broken_layer.confirmed_png->resize(40);
  // Only a shown detection makes the confirmed layer needed, so it is decoded here.
  composed = compose_review(broken_layer, {}, {}, {"text:1"});
  ASSERT_FALSE(composed.ok());
  EXPECT_EQ(composed.error(), AppError(ErrorCode::capture_failed, "png_decode"));
}

// A confirmed layer one pixel wider than the protected one is refused as `unsafe` with detail
// "confirmed_layer", rather than composed.
TEST(ComposeReview, RefusesAConfirmedLayerOfAnotherSize) {
  RedactedImage redaction = redaction_of(8, 8);
  redaction.confirmed_png = position_png(9, 8, kConfirmedBlue);
  redaction.protected_areas = {{"text:1", "EMAIL", {0.1, 0.1, 1, 1}}};
  auto composed = compose_review(redaction, {}, {}, {"text:1"});
  ASSERT_FALSE(composed.ok());
  EXPECT_EQ(composed.error(), AppError(ErrorCode::unsafe, "confirmed_layer"));
}

// A layer of several writer bands (218 rows each at this width) with flat areas, gradients,
// text-like strokes and noise, so that every band has rows of several filters; the layers tell
// their pixels apart by the blue channel as above.
Bytes banded_png(std::uint8_t blue) {
  // 300 × 1000 spans several 218-row bands, as the comment above says.
  const std::uint32_t w = 300, h = 1000;
  // A fixed seed, reseeded on every call, gives both layers the same noise, so they differ only in
  // blue.
  std::mt19937 random(11);
  RgbaImage image{w, h, Bytes(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
      // A diagonal pattern of thin dark strokes, like text, every 7th step of x/3 + y/17.
      const bool stroke = (x / 3 + y / 17) % 7 == 0;
      // Left half flat (240), right half a wrapping gradient x + y, so rows mix runs and changing
      // values.
      p[0] = stroke ? 20 : static_cast<std::uint8_t>(x < 150 ? 240 : x + y);
      // Green steps every 4 rows; below row 600 it gains random noise of 0–7.
      p[1] = static_cast<std::uint8_t>(y / 4 + (y > 600 ? random() % 8 : 0));
      p[2] = blue;
      p[3] = 255;
    }
  }
  return encode_png(image).value();
}

// Three ways to compose must agree byte for byte: both layers cached, only the protected layer
// cached, and no cache.
TEST(ComposeReview, KeptLayersGiveTheSameFileAsDecodingThePngs) {
  RedactedImage redaction;
  redaction.png_bytes = banded_png(kProtectedBlue);
  redaction.confirmed_png = banded_png(kConfirmedBlue);
  redaction.review_default_visible = true;
  redaction.review_areas = {{1, "a", {0.1, 0.05, 0.3, 0.09}}, {2, "b", {0.5, 0.4, 0.9, 0.7}}};
  redaction.protected_areas = {
      // Rows 210–217: the last rows of the first band only, so the second band changes through
      // its row above.
      {"text:1", "EMAIL", {0.1, 0.210, 0.6, 0.218}},
      {"visual:2", "FACE", {0.2, 0.3, 0.4, 0.5}},  // hidden: its protected margin stays
      {"text:3", "PHONE", {0.0, 0.25, 1.0, 0.45}},
      {"text:4", "IBAN", {0.7, 0.95, 0.8, 1.0}},  // the last band
  };
  ReviewComposeCache cache;
  // `true` asks for the confirmed layer to be kept too; `holds(true)` and `settled(true)` confirm
  // that preparation finished with both kept.
  ASSERT_TRUE(prepare_review_layers(redaction, true, cache).ok());
  ASSERT_TRUE(cache.holds(true));
  ASSERT_TRUE(cache.settled(true));
  // Without the confirmed layer kept, shown detections are read from it decoded whole.
  ReviewComposeCache protected_only;
  ASSERT_TRUE(prepare_review_layers(redaction, false, protected_only).ok());
  // Prepared with `false`, this cache must not claim the confirmed layer.
  ASSERT_FALSE(protected_only.holds(true));
  const struct {
    const char* name;
    std::set<std::uint32_t> covered;
    std::vector<UserArea> drawn;
    std::set<std::string> shown;
  } cases[] = {
      {"one drawn rectangle", {}, {{0.1, 0.1, 0.2, 0.2}}, {}},
      {"covered areas", {1, 2}, {}, {}},
      {"a detection ending on a band's last row", {}, {}, {"text:1"}},
      {"shown across bands around a hidden face", {2}, {{0.0, 0.0, 1.0, 0.011}}, {"text:3"}},
      {"the whole image", {}, {{0, 0, 1, 1}}, {"text:4"}},
      {"back to one rectangle", {}, {{0.1, 0.1, 0.2, 0.2}}, {}},
  };
  // For each case, the kept, half-kept and uncached results must match.
  for (const auto& c : cases) {
    auto kept = compose_review(redaction, c.covered, c.drawn, c.shown, cache);
    auto half_kept = compose_review(redaction, c.covered, c.drawn, c.shown, protected_only);
    auto whole = compose_review(redaction, c.covered, c.drawn, c.shown);
    ASSERT_TRUE(kept.ok() && half_kept.ok() && whole.ok()) << c.name;
    EXPECT_TRUE(*kept == *whole) << c.name;
    EXPECT_TRUE(*half_kept == *whole) << c.name;
    // Reading the cached result with libpng in strict mode checks it as a PNG with an independent
    // decoder, and its pixels must equal the uncached result decoded.
    auto by_libpng = strict_libpng_read(*kept);
    ASSERT_TRUE(by_libpng.has_value()) << c.name;
    EXPECT_TRUE(*by_libpng == decode_png(*whole).value()) << c.name;
  }
}

// Two workers fill the same cache (one with the protected layer only, one with both) while the
// main thread composes previews. Every preview must equal the uncached result whatever the cache
// holds at that moment.
TEST(ComposeReview, PreviewsWhileLayersAreBeingKeptGiveTheSameFile) {
  // The program keeps the protected image as a review comes on screen and the confirmed one
  // after a preview that shows detections, on workers of their own, while previews go on.
  RedactedImage redaction;
  redaction.png_bytes = banded_png(kProtectedBlue);
  redaction.confirmed_png = banded_png(kConfirmedBlue);
  redaction.protected_areas = {{"text:1", "EMAIL", {0.1, 0.2, 0.6, 0.3}},
                               {"visual:2", "FACE", {0.2, 0.5, 0.4, 0.7}}};
  const std::vector<UserArea> drawn = {{0.1, 0.1, 0.2, 0.2}};
  const std::set<std::string> shown = {"text:1"};
  // Uncached reference outputs, computed once for all rounds.
  const Bytes covered_cold = compose_review(redaction, {}, drawn, {}).value();
  const Bytes shown_cold = compose_review(redaction, {}, drawn, shown).value();
  // Four rounds, each with a fresh cache, to vary how the threads interleave.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ReviewComposeCache cache;
    // Three arrivals (both workers and this thread), so the previews start together with the
    // preparations.
    std::latch start(3);
    std::jthread protected_worker([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(prepare_review_layers(redaction, false, cache).ok());
    });
    std::jthread both_worker([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(prepare_review_layers(redaction, true, cache).ok());
    });
    start.arrive_and_wait();
    for (int preview = 0; preview < 3; ++preview) {
      auto covered = compose_review(redaction, {}, drawn, {}, cache);
      auto revealed = compose_review(redaction, {}, drawn, shown, cache);
      ASSERT_TRUE(covered.ok() && revealed.ok());
      EXPECT_TRUE(*covered == covered_cold);
      EXPECT_TRUE(*revealed == shown_cold);
    }
    // Joined before `holds` is read, so both preparations have finished; jthread would otherwise
    // join only at the end of the scope.
    protected_worker.join();
    both_worker.join();
    // Whichever worker finished last, the confirmed layer ends up kept.
    EXPECT_TRUE(cache.holds(true));
    EXPECT_TRUE(*compose_review(redaction, {}, drawn, shown, cache) == shown_cold);
  }
}

// A failed preparation reports the same error composing would, and keeps nothing it couldn't
// decode.
TEST(ComposeReview, LayersThatCannotBeKeptFailAsComposingDoes) {
  RedactedImage broken = redaction_of(8, 8);
  broken.png_bytes.resize(40);
  ReviewComposeCache cache;
  auto prepared = prepare_review_layers(broken, false, cache);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), AppError(ErrorCode::capture_failed, "png_decode"));
  // Nothing is kept after a decode failure of the protected layer.
  EXPECT_FALSE(cache.holds(false));

  RedactedImage other_size = redaction_of(8, 8);
  other_size.confirmed_png = position_png(9, 8, kConfirmedBlue);
  // The same cache object is reused from the failed preparation above.
  prepared = prepare_review_layers(other_size, true, cache);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), AppError(ErrorCode::unsafe, "confirmed_layer"));
  // The protected layer is kept; a composition that needs the confirmed one still decodes it,
  // and fails the same way.
  EXPECT_TRUE(cache.holds(false));
  EXPECT_FALSE(cache.holds(true));
  other_size.protected_areas = {{"text:1", "EMAIL", {0.1, 0.1, 1, 1}}};
  auto composed = compose_review(other_size, {}, {}, {"text:1"}, cache);
  ASSERT_FALSE(composed.ok());
  EXPECT_EQ(composed.error(), AppError(ErrorCode::unsafe, "confirmed_layer"));
}

// A layer whose run-length coding barely shrinks it is left out of the cache, yet preparation
// counts as settled, and composing falls back to decoding the PNG.
TEST(ComposeReview, LayersThatRunsHardlyShrinkAreNotKept) {
  // Noise, as a photo is to run-length coding: kept, it would take about its decoded size.
  RedactedImage redaction;
  // Seeded noise over every byte, alpha included, so hardly any runs appear.
  std::mt19937 random(5);
  RgbaImage noise{1400, 1400, Bytes(std::size_t{1400} * 1400 * 4)};
  for (auto& b : noise.pixels) {
    b = static_cast<std::uint8_t>(random());
  }
  redaction.png_bytes = encode_png(noise).value();
  ReviewComposeCache cache;
  ASSERT_TRUE(prepare_review_layers(redaction, false, cache).ok());
  // The layer is not held, but `settled(false)` shows preparation is done and won't retry.
  EXPECT_FALSE(cache.holds(false));
  EXPECT_TRUE(cache.settled(false));
  const std::vector<UserArea> drawn = {{0.1, 0.1, 0.4, 0.4}};
  auto composed = compose_review(redaction, {}, drawn, {}, cache);
  ASSERT_TRUE(composed.ok());
  // The fallback result must equal the uncached one.
  EXPECT_TRUE(*composed == compose_review(redaction, {}, drawn, {}).value());
}

}  // namespace
}  // namespace velamark
