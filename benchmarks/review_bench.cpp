#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "app/review.hpp"
#include "bench_images.hpp"
#include "core/json.hpp"
#include "flows/review_compose.hpp"

namespace velamark {
namespace {

// A review of the screenshot as the service would return it: the protected image has black
// boxes over a dozen detections, the confirmed layer is the original; a few doubtful areas.
RedactedImage screenshot_redaction() {
  RgbaImage protected_image = bench::screenshot();
  RedactedImage redaction;
  const char* types[] = {"EMAIL", "PERSON", "PHONE", "IBAN", "FACE", "ADDRESS"};
  for (int i = 0; i < 12; ++i) {
    double x0 = 0.25 + 0.05 * (i % 6), y0 = 0.12 + 0.06 * i;
    BoundingBox box{x0, y0, x0 + 0.04 + 0.01 * (i % 3), y0 + 0.018};
    redaction.protected_areas.push_back({"text:" + std::to_string(i + 1), types[i % 6], box});
    PixelRect rect = bbox_to_pixel_rect(box, protected_image.width, protected_image.height, 0);
    for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
      for (std::uint32_t x = rect.left; x < rect.right; ++x) {
        std::uint8_t* p =
            protected_image.pixels.data() + (std::size_t{y} * protected_image.width + x) * 4;
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  redaction.png_bytes = bench::libpng_default_encode(protected_image);
  redaction.confirmed_png = bench::service_png();
  for (std::uint32_t i = 0; i < 6; ++i) {
    double x0 = 0.2 + 0.1 * i;
    redaction.review_areas.push_back({i + 1, "incerto", {x0, 0.3, x0 + 0.06, 0.33}});
  }
  redaction.review_default_visible = true;
  redaction.review_regions = 6;
  return redaction;
}

// What the review page receives for one change: the reply of preview_review, the composed
// image as a data URL in JSON text, as the command dispatcher sends it over the bridge.
std::string preview_reply(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                          const std::vector<UserArea>& drawn, const std::set<std::string>& shown,
                          ReviewComposeCache& cache) {
  auto png = compose_review(redaction, covered, drawn, shown, cache);
  if (!png.ok()) {
    return {};
  }
  return to_compact_json(Json(png_data_url(*png)));
}

// The selection of one preview: three covered areas and four drawn rectangles, and with
// `reveal` four detections shown from the confirmed layer as well. `variant` moves one drawn
// rectangle, as a user's next change would.
struct Selection {
  std::set<std::uint32_t> covered = {1, 3, 5};
  std::vector<UserArea> drawn = {{0.05, 0.05, 0.2, 0.09},
                                 {0.6, 0.7, 0.75, 0.76},
                                 {0.4, 0.5, 0.42, 0.58},
                                 {0.8, 0.1, 0.95, 0.3}};
  std::set<std::string> shown;

  Selection(bool reveal, int variant) {
    if (reveal) {
      shown = {"text:2", "text:4", "text:7", "text:11"};
    }
    if (variant != 0) {
      drawn[2] = {0.4, 0.62, 0.42, 0.7};
    }
  }
};

const RedactedImage& redaction() {
  static const RedactedImage redaction = screenshot_redaction();
  return redaction;
}

// The first preview of a review, as the program makes it: by then the protected image has been
// kept in bands (the program prepares it once the review window is shown, see
// BM_ReviewPrepareLayers/0), while the confirmed layer has not (it is decoded whole when
// detections are shown). A composition only reads the cache, so each iteration is a first
// preview.
void BM_ReviewPreview(benchmark::State& state) {
  const Selection selection(state.range(0) != 0, 0);
  ReviewComposeCache cache;
  if (!prepare_review_layers(redaction(), false, cache).ok()) {
    state.SkipWithError("prepare_review_layers failed");
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    std::string reply =
        preview_reply(redaction(), selection.covered, selection.drawn, selection.shown, cache);
    if (reply.empty()) {
      state.SkipWithError("compose_review failed");
      return;
    }
    size = reply.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

// A preview with nothing kept: the service's PNGs are decoded whole. The program makes one
// only when a preview comes before the layers have been prepared (that preview waits for them)
// or when they were too large to keep (a photo).
void BM_ReviewPreviewCold(benchmark::State& state) {
  const Selection selection(state.range(0) != 0, 0);
  std::size_t size = 0;
  for (auto _ : state) {
    ReviewComposeCache cache;  // a new review
    std::string reply =
        preview_reply(redaction(), selection.covered, selection.drawn, selection.shown, cache);
    if (reply.empty()) {
      state.SkipWithError("compose_review failed");
      return;
    }
    size = reply.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

// What the workers do: argument 0, the protected image kept in bands once the review window is
// shown; 1, the confirmed layer as well (after a preview that shows detections).
void BM_ReviewPrepareLayers(benchmark::State& state) {
  const bool reveal = state.range(0) != 0;
  for (auto _ : state) {
    ReviewComposeCache cache;
    if (!prepare_review_layers(redaction(), reveal, cache).ok()) {
      state.SkipWithError("prepare_review_layers failed");
      return;
    }
  }
}

// Every later preview of the same review, its layers kept; the selection changes between
// previews. Argument 2: detections shown for the first time, the confirmed layer not kept yet
// (it is decoded whole for that preview).
void BM_ReviewPreviewNext(benchmark::State& state) {
  const bool reveal = state.range(0) != 0;
  const Selection selections[2] = {Selection(reveal, 0), Selection(reveal, 1)};
  ReviewComposeCache cache;
  if (!prepare_review_layers(redaction(), state.range(0) == 1, cache).ok()) {
    state.SkipWithError("prepare_review_layers failed");
    return;
  }
  std::size_t size = 0;
  int turn = 0;
  for (auto _ : state) {
    const Selection& selection = selections[turn];
    turn ^= 1;
    std::string reply =
        preview_reply(redaction(), selection.covered, selection.drawn, selection.shown, cache);
    if (reply.empty()) {
      state.SkipWithError("compose_review failed");
      return;
    }
    size = reply.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(size);
}

// Argument 0: three covered areas and four drawn rectangles; 1: the same and four detections
// revealed from the confirmed layer. The machine is shared and a single run swings with its
// load: nine repetitions, of which the median is the figure (the mean and spread are printed
// beside it).
BENCHMARK(BM_ReviewPreview)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReviewPreviewCold)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReviewPrepareLayers)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReviewPreviewNext)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace velamark
