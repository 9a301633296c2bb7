/*
 * Builds the image a reviewed redaction yields. Chosen detections are copied back from the
 * confirmed layer, and the pixels around detections that stay hidden are restored. Covered review
 * areas and drawn areas are then painted black. compose_review validates the selection first. It
 * then either decodes both PNGs whole, or, when ReviewComposeCache holds the protected image as
 * PNG bands that decode alone, redoes only the bands the rectangles reach and reuses the
 * compressed bytes of the rest. prepare_review_layers fills the cache under its mutex. A
 * composition copies the shared pointers under that mutex and works on them without the lock.
 */
#include "flows/review_compose.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "image/parallel.hpp"
#include "image/png_codec.hpp"
#include "image/png_writer.hpp"

namespace velamark {
namespace {

// Margin in pixels around a hidden detection that is not a face.
constexpr std::uint64_t kProtectedMargin = 3;
// Cover rectangles grow by at least this many pixels, or by this fraction of the shorter image
// side when that is more.
constexpr std::uint64_t kMinCoverMargin = 3;
constexpr double kCoverMarginFraction = 0.004;
// A hidden face's margin is this share of its larger side in pixels.
constexpr double kFaceMarginFraction = 0.25;
// One opaque black RGBA pixel.
constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};

// A rounded double as an unsigned 64-bit count: negative values and NaN give 0, values beyond
// the range the largest count.
std::uint64_t to_count(double value) {
  // Comparisons with NaN are false, so this test catches NaN as well as zero and negative values.
  if (!(value > 0)) {
    return 0;
  }
  // That double is 2^64. Casting a value at or above it to uint64 is undefined, hence the clamp.
  // Callers round first, because the cast truncates.
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::uint32_t clip(std::uint64_t value, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

// With a = max − 1 and b = 5 the result is max rather than a wrapped 3.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool in_unit_range(double v) {
  return v >= 0.0 && v <= 1.0;  // false for NaN
}

// Each coordinate must lie in [0, 1] and each side must be at least kMinUserAreaSide. A reversed
// area has a negative side and fails.
bool valid_user_area(const UserArea& area) {
  return std::all_of(area.begin(), area.end(), in_unit_range) &&
         area[2] - area[0] >= kMinUserAreaSide && area[3] - area[1] >= kMinUserAreaSide;
}

// Ids that match nothing are refused rather than ignored. The first failing check decides the
// error.
Status validate_selection(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                          const std::vector<UserArea>& drawn, const std::set<std::string>& shown) {
  for (std::uint32_t id : covered) {
    if (std::none_of(redaction.review_areas.begin(), redaction.review_areas.end(),
                     [&](const ReviewArea& area) { return area.id == id; })) {
      return AppError(ErrorCode::unsafe, "unknown_review_id");
    }
  }
  for (const std::string& id : shown) {
    if (std::none_of(redaction.protected_areas.begin(), redaction.protected_areas.end(),
                     [&](const ProtectedArea& area) { return area.id == id; })) {
      return AppError(ErrorCode::unsafe, "unknown_protected_area");
    }
  }
  if (drawn.size() > kMaxUserAreas || !std::all_of(drawn.begin(), drawn.end(), valid_user_area)) {
    return AppError(ErrorCode::unsafe, "user_area");
  }
  return ok_status();
}

// A run of whole rows of an RGBA image, top ≤ y < bottom, held in `pixels` from row `top` on.
// Pixels are moved and painted as whole 4-byte units, row by row inside each rectangle only,
// and only inside these rows.
struct RowWindow {
  // Points at row `top`, not at row 0 of the image.
  std::uint8_t* pixels;
  std::uint32_t width;
  std::uint32_t top;
  std::uint32_t bottom;

  // y must lie in [top, bottom) and x below width. Only rows are clipped here, so columns rely on
  // bbox_to_pixel_rect having clamped right to the width.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels + (std::size_t{y - top} * width + x) * 4;
  }
  // Trims rows only; a rectangle wholly outside the window comes out empty.
  PixelRect clip(PixelRect rect) const {
    rect.top = std::max(rect.top, top);
    rect.bottom = std::min(rect.bottom, bottom);
    return rect;
  }
};

// Rows are clipped to the destination and read from `from` at the same image rows, so both windows
// must cover the same rows, as they do in compose_bands and compose_whole.
void copy_rect(const RowWindow& from, const RowWindow& to, PixelRect rect) {
  rect = to.clip(rect);
  if (rect.empty()) {
    return;
  }
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(to.at(rect.left, y), from.at(rect.left, y), length);
  }
}

void fill_black(const RowWindow& image, PixelRect rect) {
  rect = image.clip(rect);
  if (rect.empty()) {
    return;
  }
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::uint8_t* p = image.at(rect.left, y);
    for (std::uint32_t x = rect.left; x < rect.right; ++x, p += 4) {
      std::memcpy(p, kBlack, 4);
    }
  }
}

// The pixels of one rectangle, kept aside.
struct SavedRect {
  PixelRect rect;
  Bytes pixels;
};

// The clipped rectangle is stored, so put_back writes exactly the rows that were saved.
SavedRect save_rect(const RowWindow& image, PixelRect rect) {
  rect = image.clip(rect);
  SavedRect saved{rect, {}};
  if (rect.empty()) {
    return saved;
  }
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  saved.pixels.resize(length * (rect.bottom - rect.top));
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(saved.pixels.data() + (y - rect.top) * length, image.at(rect.left, y), length);
  }
  return saved;
}

// No clipping again: the rectangle is already inside the window it was saved from.
void put_back(const SavedRect& saved, const RowWindow& image) {
  const PixelRect& rect = saved.rect;
  if (rect.empty()) {
    return;
  }
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(image.at(rect.left, y), saved.pixels.data() + (y - rect.top) * length, length);
  }
}

// The rectangles of one composition, in pixels.
struct Paint {
  std::vector<PixelRect> kept;      // protected pixels around every hidden detection
  std::vector<PixelRect> revealed;  // confirmed pixels of every shown detection
  std::vector<PixelRect> black;

  // A half-open overlap test: a rectangle on rows 10..20 does not meet a window on rows 20..30.
  bool reveals_in(std::uint32_t top, std::uint32_t bottom) const {
    return std::any_of(revealed.begin(), revealed.end(), [&](const PixelRect& r) {
      return !r.empty() && r.top < bottom && r.bottom > top;
    });
  }
  // Kept rectangles are left out: they only put back the canvas's own pixels, which changes
  // nothing unless something is revealed.
  bool changes(std::uint32_t top, std::uint32_t bottom) const {
    return reveals_in(top, bottom) ||
           std::any_of(black.begin(), black.end(), [&](const PixelRect& r) {
             return !r.empty() && r.top < bottom && r.bottom > top;
           });
  }
};

Paint paint_of(const RedactedImage& redaction, const std::set<std::string>& shown,
               const std::vector<BoundingBox>& cover, std::uint32_t w, std::uint32_t h) {
  Paint paint;
  for (const ProtectedArea& area : redaction.protected_areas) {
    // Revealed rectangles get no margin, so only the detection's own box is copied.
    if (shown.contains(area.id)) {
      paint.revealed.push_back(bbox_to_pixel_rect(area.bbox, w, h, 0));
    } else if (!shown.empty()) {
      paint.kept.push_back(
          bbox_to_pixel_rect(area.bbox, w, h, hidden_detection_margin(area, w, h)));
    }
  }
  const std::uint64_t margin = cover_margin(w, h);
  for (const BoundingBox& rect : cover) {
    paint.black.push_back(bbox_to_pixel_rect(rect, w, h, margin));
  }
  return paint;
}

// Reveals the chosen confirmed detections from the confirmed layer, keeps the protected pixels
// (with their margins) around every detection that stays hidden, then paints the black
// rectangles. The protected pixels put back are those of the canvas as decoded: they are kept
// aside before anything is revealed.
void paint_rows(const Paint& paint, const RowWindow* confirmed, const RowWindow& canvas) {
  // Order matters. Hidden detections are saved before any reveal and put back after, so a revealed
  // box that overlaps a hidden one's margin cannot expose it. Black comes last, so covers win over
  // reveals.
  if (confirmed != nullptr) {
    std::vector<SavedRect> protected_pixels;
    protected_pixels.reserve(paint.kept.size());
    for (const PixelRect& rect : paint.kept) {
      protected_pixels.push_back(save_rect(canvas, rect));
    }
    for (const PixelRect& rect : paint.revealed) {
      copy_rect(*confirmed, canvas, rect);
    }
    for (const SavedRect& saved : protected_pixels) {
      put_back(saved, canvas);
    }
  }
  for (const PixelRect& rect : paint.black) {
    fill_black(canvas, rect);
  }
}

// A buffer whose bytes are not cleared first: every byte is written before it is read.
struct RawRows {
  std::unique_ptr<std::uint8_t[]> bytes;
  // new[] without parentheses leaves the bytes uninitialised, which saves clearing large windows.
  explicit RawRows(std::size_t n) : bytes(new std::uint8_t[n]) {}
};

}  // namespace

// One layer of a review (the protected image, or the confirmed one) as the PNG writer's bands
// of its pixels, with the last row of every band but the last: any band can be decoded alone,
// and a band whose rows and row above are unchanged goes into a new PNG as it is.
struct EncodedLayer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<image_detail::PngBand> bands;
  std::vector<Bytes> last_rows;

  std::size_t row_bytes() const { return std::size_t{width} * 4; }
  // Band 0 starts at its own first row; later bands start one row higher to take in the row above.
  // With 16-row bands, band 2 has first_row 32 and window_top 31.
  std::uint32_t window_top(std::size_t band) const {
    return bands[band].first_row - (band > 0 ? 1 : 0);
  }

  // Band `band` with the row above it, as it was decoded, into `out`.
  bool decode_window(std::size_t band, std::uint8_t* out) const {
    const std::uint8_t* above = nullptr;
    if (band > 0) {
      std::memcpy(out, last_rows[band - 1].data(), row_bytes());
      above = last_rows[band - 1].data();
      out += row_bytes();
    }
    return image_detail::decode_png_band(bands[band], width, 4, above, out);
  }
};

struct ReviewComposeCache::Layers {
  // Guards every field below.
  std::mutex mutex;
  std::shared_ptr<const EncodedLayer> protected_layer;
  std::shared_ptr<const EncodedLayer> confirmed_layer;
  // Layers found too large to keep (a photo, which run-length coding hardly shrinks): their
  // compositions decode the PNG whole each time.
  bool protected_too_large = false;
  bool confirmed_too_large = false;
};

ReviewComposeCache::ReviewComposeCache() : layers_(std::make_unique<Layers>()) {}
ReviewComposeCache::~ReviewComposeCache() = default;

// True once the protected layer is kept, and the confirmed one too when asked for.
bool ReviewComposeCache::holds(bool with_confirmed) const {
  std::lock_guard lock(layers_->mutex);
  return layers_->protected_layer && (!with_confirmed || layers_->confirmed_layer);
}

// True when another prepare would change nothing: the protected image is too large to keep, or it
// is kept and the confirmed layer is kept, known too large, or not asked for.
bool ReviewComposeCache::settled(bool with_confirmed) const {
  std::lock_guard lock(layers_->mutex);
  return layers_->protected_too_large ||
         (layers_->protected_layer &&
          (!with_confirmed || layers_->confirmed_layer || layers_->confirmed_too_large));
}

namespace {

// Splits the rows into bands of png_band_rows rows and encodes them in parallel. It also copies
// the last row of each band except the final one.
Result<std::shared_ptr<const EncodedLayer>> encode_layer(const RawRgba& image) {
  auto layer = std::make_shared<EncodedLayer>();
  layer->width = image.width;
  layer->height = image.height;
  const std::size_t row_bytes = layer->row_bytes();
  const std::uint32_t rows_per_band = image_detail::png_band_rows(image.width, 4);
  image_detail::PngRows rows;
  rows.width = image.width;
  rows.height = image.height;
  rows.channels = 4;
  // The scratch buffer is ignored; rows are read straight from the image.
  rows.row = [&](std::uint32_t y, std::uint8_t*) { return image.pixels.get() + y * row_bytes; };
  // A rounded-up division. With 100 rows and 16 per band: 99 / 16 + 1 = 7 bands, the last holding
  // 4 rows.
  std::vector<std::optional<image_detail::PngBand>> bands((image.height - 1) / rows_per_band + 1);
  image_detail::run_in_parallel(bands.size(), [&](std::size_t i) {
    const auto first = static_cast<std::uint32_t>(i * rows_per_band);
    bands[i] = image_detail::encode_png_band(
        rows, first, std::min(rows_per_band, image.height - first), i + 1 == bands.size());
  });
  layer->bands.reserve(bands.size());
  layer->last_rows.reserve(bands.size() - 1);
  for (auto& band : bands) {
    // One band that fails to encode fails the whole layer.
    if (!band) {
      return AppError(ErrorCode::capture_failed);
    }
    layer->bands.push_back(std::move(*band));
    // The final band's last row is never a row above, so it is not kept.
    if (layer->bands.size() < bands.size()) {
      const std::uint8_t* last =
          image.pixels.get() + std::size_t{band->first_row + band->rows - 1} * row_bytes;
      layer->last_rows.emplace_back(last, last + row_bytes);
    }
  }
  return std::shared_ptr<const EncodedLayer>(std::move(layer));
}

struct LayerPair {
  std::shared_ptr<const EncodedLayer> canvas;
  std::shared_ptr<const EncodedLayer> confirmed;  // null unless detections are shown
  // The confirmed layer decoded whole, when it is not kept yet.
  RawRgba* confirmed_image = nullptr;
};

// A kept layer is worth its memory when it is at most this part of the decoded picture (a
// screenshot's is about a twelfth, a photo's nearly the whole), or this small anyway.
constexpr std::size_t kKeptLayerShare = 8;
// 1 MiB.
constexpr std::size_t kKeptLayerAnyway = 1u << 20;

// Compressed bands plus saved rows are compared with the larger of 1 MiB and an eighth of the raw
// pixels. For 1920×1080, the raw size is 8,294,400 bytes, an eighth is 1,036,800, so the bound is
// 1,048,576.
bool worth_keeping(const EncodedLayer& layer) {
  std::size_t kept = 0;
  for (const image_detail::PngBand& band : layer.bands) {
    kept += band.compressed.size();
  }
  kept += layer.last_rows.size() * layer.row_bytes();
  return kept <= std::max(kKeptLayerAnyway, layer.row_bytes() * layer.height / kKeptLayerShare);
}

// Decodes and encodes into bands the layers the cache lacks. The protected image's failure
// comes first; a confirmed layer of another size is refused, since the pixel copies would leave
// one of the images.
Status keep_layers(const RedactedImage& redaction, bool with_confirmed,
                   ReviewComposeCache::Layers& cache) {
  // The lock is held through decoding and encoding, so concurrent prepares do not repeat the work
  // and readers never see a half-built layer.
  std::lock_guard lock(cache.mutex);
  const bool decode_canvas = !cache.protected_layer && !cache.protected_too_large;
  const bool decode_confirmed = with_confirmed && !cache.confirmed_layer &&
                                !cache.confirmed_too_large && redaction.confirmed_png;
  std::optional<Result<RawRgba>> canvas_result;
  std::optional<Result<RawRgba>> confirmed_result;
  // Both PNGs are decoded side by side only when both are needed.
  if (decode_canvas && decode_confirmed) {
    image_detail::run_in_parallel(2, [&](std::size_t task) {
      if (task == 0) {
        canvas_result.emplace(decode_png_raw(redaction.png_bytes));
      } else {
        confirmed_result.emplace(decode_png_raw(*redaction.confirmed_png));
      }
    });
  } else if (decode_canvas) {
    canvas_result.emplace(decode_png_raw(redaction.png_bytes));
  } else if (decode_confirmed) {
    confirmed_result.emplace(decode_png_raw(*redaction.confirmed_png));
  }
  if (decode_canvas) {
    VELAMARK_ASSIGN_OR_RETURN(RawRgba canvas, std::move(*canvas_result));
    // Drops the emptied optional at once.
    canvas_result.reset();
    VELAMARK_ASSIGN_OR_RETURN(auto layer, encode_layer(canvas));
    // Too large is remembered, so later prepares do not decode again and compositions fall back to
    // compose_whole.
    if (!worth_keeping(*layer)) {
      cache.protected_too_large = true;
    } else {
      cache.protected_layer = std::move(layer);
    }
  }
  // The confirmed layer is read only together with the kept protected image.
  if (!with_confirmed || cache.protected_too_large || cache.confirmed_layer ||
      cache.confirmed_too_large) {
    return ok_status();
  }
  // Reaching here with no decode result means decode_confirmed was false only because the
  // redaction has no confirmed PNG.
  if (!confirmed_result) {
    return AppError(ErrorCode::unsafe, "confirmed_layer_missing");
  }
  VELAMARK_ASSIGN_OR_RETURN(RawRgba confirmed, std::move(*confirmed_result));
  confirmed_result.reset();
  // protected_layer is set here: it was kept before, or just now, since the too-large case
  // returned above.
  if (confirmed.width != cache.protected_layer->width ||
      confirmed.height != cache.protected_layer->height) {
    return AppError(ErrorCode::unsafe, "confirmed_layer");
  }
  VELAMARK_ASSIGN_OR_RETURN(auto layer, encode_layer(confirmed));
  if (!worth_keeping(*layer)) {
    cache.confirmed_too_large = true;
  } else {
    cache.confirmed_layer = std::move(layer);
  }
  return ok_status();
}

// The composed PNG: the bands that the rectangles reach (or whose row above they reach) are
// decoded, painted and encoded again; every other band is the protected image's own.
Result<Bytes> compose_bands(const LayerPair& layers, const Paint& paint) {
  const EncodedLayer& canvas = *layers.canvas;
  const std::size_t row_bytes = canvas.row_bytes();
  const std::size_t count = canvas.bands.size();
  std::vector<std::size_t> changed;
  // The row above counts too, because a changed row above changes how the band encodes. A
  // rectangle on rows 31..32 marks band 2 (first_row 32, window_top 31), though it only touches
  // band 1's last row.
  for (std::size_t i = 0; i < count; ++i) {
    const image_detail::PngBand& band = canvas.bands[i];
    if (paint.changes(canvas.window_top(i), band.first_row + band.rows)) {
      changed.push_back(i);
    }
  }
  std::vector<std::optional<image_detail::PngBand>> redone(changed.size());
  // char rather than bool, so parallel tasks write separate bytes instead of packed bits of a
  // vector<bool>.
  std::vector<char> failed(changed.size(), 0);
  image_detail::run_in_parallel(changed.size(), [&](std::size_t n) {
    const std::size_t i = changed[n];
    const image_detail::PngBand& band = canvas.bands[i];
    const std::uint32_t top = canvas.window_top(i);
    const std::uint32_t bottom = band.first_row + band.rows;
    const std::size_t window_bytes = std::size_t{bottom - top} * row_bytes;
    // Sized for the window: the band's rows plus the row above when there is one, exactly what
    // decode_window writes.
    RawRows pixels(window_bytes);
    const RowWindow window{pixels.bytes.get(), canvas.width, top, bottom};
    if (!canvas.decode_window(i, window.pixels)) {
      failed[n] = 1;
      return;
    }
    std::optional<RawRows> confirmed_pixels;
    std::optional<RowWindow> confirmed;
    // When the confirmed image is decoded whole, the window points into it at row top and nothing
    // is decoded.
    if (layers.confirmed_image != nullptr && paint.reveals_in(top, bottom)) {
      confirmed = RowWindow{layers.confirmed_image->pixels.get() + std::size_t{top} * row_bytes,
                            canvas.width, top, bottom};
    } else if (layers.confirmed && paint.reveals_in(top, bottom)) {
      confirmed_pixels.emplace(window_bytes);
      confirmed = RowWindow{confirmed_pixels->bytes.get(), canvas.width, top, bottom};
      if (!layers.confirmed->decode_window(i, confirmed->pixels)) {
        failed[n] = 1;
        return;
      }
    }
    paint_rows(paint, confirmed ? &*confirmed : nullptr, window);
    image_detail::PngRows rows;
    rows.width = canvas.width;
    rows.height = canvas.height;
    rows.channels = 4;
    // Rows come from the painted window, which starts at window_top and so also holds the row
    // above the band.
    rows.row = [&](std::uint32_t y, std::uint8_t*) {
      return static_cast<const std::uint8_t*>(window.at(0, y));
    };
    redone[n] = image_detail::encode_png_band(rows, band.first_row, band.rows, i + 1 == count);
  });
  // Every band starts as the protected image's own bytes; only redone bands are swapped in.
  std::vector<const image_detail::PngBand*> parts(count);
  for (std::size_t i = 0; i < count; ++i) {
    parts[i] = &canvas.bands[i];
  }
  for (std::size_t n = 0; n < changed.size(); ++n) {
    // Any failed band fails the whole composition, so a partly painted image is never assembled.
    if (failed[n] != 0 || !redone[n]) {
      return AppError(ErrorCode::capture_failed);
    }
    parts[changed[n]] = &*redone[n];
  }
  auto png = image_detail::assemble_png(canvas.width, canvas.height, 4, parts);
  if (!png) {
    return AppError(ErrorCode::capture_failed);
  }
  return std::move(*png);
}

// The composition straight from the service's PNGs: both decoded whole (side by side when
// detections are shown), painted and encoded.
Result<Bytes> compose_whole(const RedactedImage& redaction, const std::set<std::string>& shown,
                            const std::vector<BoundingBox>& cover) {
  std::optional<Result<RawRgba>> canvas_result;
  std::optional<Result<RawRgba>> confirmed_result;
  // The confirmed PNG is decoded only when detections are shown and it exists.
  if (!shown.empty() && redaction.confirmed_png) {
    image_detail::run_in_parallel(2, [&](std::size_t task) {
      if (task == 0) {
        canvas_result.emplace(decode_png_raw(redaction.png_bytes));
      } else {
        confirmed_result.emplace(decode_png_raw(*redaction.confirmed_png));
      }
    });
  } else {
    canvas_result.emplace(decode_png_raw(redaction.png_bytes));
  }
  VELAMARK_ASSIGN_OR_RETURN(RawRgba canvas, std::move(*canvas_result));
  const RowWindow canvas_rows{canvas.pixels.get(), canvas.width, 0, canvas.height};
  std::optional<RawRgba> confirmed;
  std::optional<RowWindow> confirmed_rows;
  if (!shown.empty()) {
    // Shown detections with no confirmed PNG are an error rather than a silent no-op.
    if (!confirmed_result) {
      return AppError(ErrorCode::unsafe, "confirmed_layer_missing");
    }
    VELAMARK_ASSIGN_OR_RETURN(confirmed, std::move(*confirmed_result));
    if (confirmed->width != canvas.width || confirmed->height != canvas.height) {
      return AppError(ErrorCode::unsafe, "confirmed_layer");
    }
    confirmed_rows = RowWindow{confirmed->pixels.get(), canvas.width, 0, canvas.height};
  }
  paint_rows(paint_of(redaction, shown, cover, canvas.width, canvas.height),
             confirmed_rows ? &*confirmed_rows : nullptr, canvas_rows);
  return encode_png(canvas.width, canvas.height,
                    std::span<const std::uint8_t>(canvas.pixels.get(), canvas.size()));
}

}  // namespace

// A face with a box 0.1 wide on a 1000-pixel width and 0.05 high on 800 pixels has a larger side
// of 100 pixels, so its margin is ceil(25) = 25. Any other type gets 3.
std::uint64_t hidden_detection_margin(const ProtectedArea& area, std::uint32_t width,
                                      std::uint32_t height) {
  if (area.pii_type != "FACE") {
    return kProtectedMargin;
  }
  const double larger_side = std::max((area.bbox[2] - area.bbox[0]) * double(width),
                                      (area.bbox[3] - area.bbox[1]) * double(height));
  return to_count(std::ceil(larger_side * kFaceMarginFraction));
}

// A shorter side of 1080 gives round(4.32) = 4. A side of 500 gives round(2) = 2, raised to 3.
std::uint64_t cover_margin(std::uint32_t width, std::uint32_t height) {
  const double scaled = std::round(double(std::min(width, height)) * kCoverMarginFraction);
  return std::max(kMinCoverMargin, to_count(scaled));
}

// Floors the start and ceils the end, so partly covered pixels count. Each edge is clamped to the
// image, then the margin is added and clipped. [0.25, 0.5, 0.75, 1.0] on 200×100 with margin 3
// gives 50, 50, 150, 100, then 47, 47, 153, 100.
PixelRect bbox_to_pixel_rect(const BoundingBox& bbox, std::uint32_t width, std::uint32_t height,
                             std::uint64_t margin) {
  const double w = width, h = height;
  const std::uint64_t left = std::min<std::uint64_t>(width, to_count(std::floor(bbox[0] * w)));
  const std::uint64_t top = std::min<std::uint64_t>(height, to_count(std::floor(bbox[1] * h)));
  const std::uint64_t right = std::min<std::uint64_t>(width, to_count(std::ceil(bbox[2] * w)));
  const std::uint64_t bottom = std::min<std::uint64_t>(height, to_count(std::ceil(bbox[3] * h)));
  PixelRect rect;
  rect.left = static_cast<std::uint32_t>(left > margin ? left - margin : 0);
  rect.top = static_cast<std::uint32_t>(top > margin ? top - margin : 0);
  rect.right = clip(saturating_add(right, margin), width);
  rect.bottom = clip(saturating_add(bottom, margin), height);
  return rect;
}

std::vector<BoundingBox> collect_cover_rects(const std::vector<ReviewArea>& review_areas,
                                             const std::set<std::uint32_t>& covered,
                                             bool review_default_visible,
                                             const std::vector<UserArea>& drawn) {
  std::vector<BoundingBox> rects;
  // Covered ids count only when review areas are shown by default; drawn areas always do.
  if (review_default_visible) {
    for (const ReviewArea& area : review_areas) {
      if (covered.contains(area.id)) {
        rects.push_back(area.bbox);
      }
    }
  }
  rects.insert(rects.end(), drawn.begin(), drawn.end());
  return rects;
}

Result<Bytes> compose_review(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn, const std::set<std::string>& shown,
                             ReviewComposeCache& cache) {
  VELAMARK_TRY(validate_selection(redaction, covered, drawn, shown));
  const std::vector<BoundingBox> cover =
      collect_cover_rects(redaction.review_areas, covered, redaction.review_default_visible, drawn);
  // With nothing to cover or show, the service's PNG bytes are returned untouched, with no decode.
  if (cover.empty() && shown.empty()) {
    return redaction.png_bytes;
  }
  LayerPair layers;
  {
    std::lock_guard lock(cache.layers().mutex);
    layers.canvas = cache.layers().protected_layer;
    layers.confirmed = shown.empty() ? nullptr : cache.layers().confirmed_layer;
  }
  // The protected layer is not kept (not prepared yet, or too large), so both PNGs are decoded
  // whole.
  if (!layers.canvas) {
    return compose_whole(redaction, shown, cover);
  }
  // Detections shown for the first time: the protected image is kept, the confirmed layer is
  // decoded whole once more and read from there.
  std::optional<RawRgba> confirmed;
  if (!shown.empty() && !layers.confirmed) {
    if (!redaction.confirmed_png) {
      return AppError(ErrorCode::unsafe, "confirmed_layer_missing");
    }
    VELAMARK_ASSIGN_OR_RETURN(confirmed, decode_png_raw(*redaction.confirmed_png));
    if (confirmed->width != layers.canvas->width || confirmed->height != layers.canvas->height) {
      return AppError(ErrorCode::unsafe, "confirmed_layer");
    }
    layers.confirmed_image = &*confirmed;
  }
  return compose_bands(
      layers, paint_of(redaction, shown, cover, layers.canvas->width, layers.canvas->height));
}

// The same as the cached form, always through compose_whole.
Result<Bytes> compose_review(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn,
                             const std::set<std::string>& shown) {
  VELAMARK_TRY(validate_selection(redaction, covered, drawn, shown));
  const std::vector<BoundingBox> cover =
      collect_cover_rects(redaction.review_areas, covered, redaction.review_default_visible, drawn);
  if (cover.empty() && shown.empty()) {
    return redaction.png_bytes;
  }
  return compose_whole(redaction, shown, cover);
}

// True exactly when compose_review would not return the original bytes: any shown or drawn area,
// or a covered id among the review areas while they are shown by default.
bool selection_changes_image(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn,
                             const std::set<std::string>& shown) {
  return !shown.empty() || !drawn.empty() ||
         (redaction.review_default_visible &&
          std::any_of(redaction.review_areas.begin(), redaction.review_areas.end(),
                      [&](const ReviewArea& area) { return covered.contains(area.id); }));
}

// Fills the cache ahead of compositions. Calling it again only adds what is still missing.
Status prepare_review_layers(const RedactedImage& redaction, bool with_confirmed,
                             ReviewComposeCache& cache) {
  return keep_layers(redaction, with_confirmed, cache.layers());
}

}  // namespace velamark
