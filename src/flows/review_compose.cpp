#include "flows/review_compose.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "image/parallel.hpp"
#include "image/png_codec.hpp"

namespace velamark {
namespace {

constexpr std::uint64_t kProtectedMargin = 3;
constexpr std::uint64_t kMinCoverMargin = 3;
constexpr double kCoverMarginFraction = 0.004;
constexpr double kFaceMarginFraction = 0.25;
constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};

// A rounded double as an unsigned 64-bit count: negative values and NaN give 0, values beyond
// the range the largest count.
std::uint64_t to_count(double value) {
  if (!(value > 0)) {
    return 0;
  }
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::uint32_t clip(std::uint64_t value, std::uint32_t limit) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool in_unit_range(double v) {
  return v >= 0.0 && v <= 1.0;  // false for NaN
}

bool valid_user_area(const UserArea& area) {
  return std::all_of(area.begin(), area.end(), in_unit_range) &&
         area[2] - area[0] >= kMinUserAreaSide && area[3] - area[1] >= kMinUserAreaSide;
}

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

// Pixels are moved and painted as whole 4-byte units, row by row inside each rectangle only.
void copy_rect(const RgbaImage& from, RgbaImage& to, const PixelRect& rect) {
  if (rect.empty()) {
    return;
  }
  const std::size_t offset = std::size_t{rect.left} * 4;
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(to.pixels.data() + y * to.row_bytes() + offset,
                from.pixels.data() + y * from.row_bytes() + offset, length);
  }
}

void fill_black(RgbaImage& image, const PixelRect& rect) {
  if (rect.empty()) {
    return;
  }
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::uint8_t* p = image.pixels.data() + y * image.row_bytes() + std::size_t{rect.left} * 4;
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

SavedRect save_rect(const RgbaImage& image, const PixelRect& rect) {
  SavedRect saved{rect, {}};
  if (rect.empty()) {
    return saved;
  }
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  saved.pixels.resize(length * (rect.bottom - rect.top));
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(saved.pixels.data() + (y - rect.top) * length,
                image.pixels.data() + y * image.row_bytes() + std::size_t{rect.left} * 4, length);
  }
  return saved;
}

void put_back(const SavedRect& saved, RgbaImage& image) {
  const PixelRect& rect = saved.rect;
  if (rect.empty()) {
    return;
  }
  const std::size_t length = std::size_t{rect.right - rect.left} * 4;
  for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(image.pixels.data() + y * image.row_bytes() + std::size_t{rect.left} * 4,
                saved.pixels.data() + (y - rect.top) * length, length);
  }
}

// Reveals the chosen confirmed detections from the confirmed layer and keeps the protected
// pixels (with their margins) around every detection that stays hidden. Only the pixels inside
// those rectangles are read or written.
void reveal_and_restore(const RedactedImage& redaction, const std::set<std::string>& shown,
                        const RgbaImage& confirmed, RgbaImage& canvas) {
  const std::uint32_t w = canvas.width, h = canvas.height;
  // The protected pixels that the restore step puts back are those of the canvas as decoded;
  // they are kept aside before anything is revealed.
  std::vector<SavedRect> protected_pixels;
  for (const ProtectedArea& area : redaction.protected_areas) {
    if (!shown.contains(area.id)) {
      PixelRect rect = bbox_to_pixel_rect(area.bbox, w, h, hidden_detection_margin(area, w, h));
      protected_pixels.push_back(save_rect(canvas, rect));
    }
  }
  for (const ProtectedArea& area : redaction.protected_areas) {
    if (shown.contains(area.id)) {
      copy_rect(confirmed, canvas, bbox_to_pixel_rect(area.bbox, w, h, 0));
    }
  }
  for (const SavedRect& saved : protected_pixels) {
    put_back(saved, canvas);
  }
}

}  // namespace

std::uint64_t hidden_detection_margin(const ProtectedArea& area, std::uint32_t width,
                                      std::uint32_t height) {
  if (area.pii_type != "FACE") {
    return kProtectedMargin;
  }
  const double larger_side = std::max((area.bbox[2] - area.bbox[0]) * double(width),
                                      (area.bbox[3] - area.bbox[1]) * double(height));
  return to_count(std::ceil(larger_side * kFaceMarginFraction));
}

std::uint64_t cover_margin(std::uint32_t width, std::uint32_t height) {
  const double scaled = std::round(double(std::min(width, height)) * kCoverMarginFraction);
  return std::max(kMinCoverMargin, to_count(scaled));
}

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
                             const std::vector<UserArea>& drawn,
                             const std::set<std::string>& shown) {
  VELAMARK_TRY(validate_selection(redaction, covered, drawn, shown));
  const std::vector<BoundingBox> cover =
      collect_cover_rects(redaction.review_areas, covered, redaction.review_default_visible, drawn);
  if (cover.empty() && shown.empty()) {
    return redaction.png_bytes;
  }

  // With detections to reveal, the confirmed layer is decoded beside the protected image; the
  // protected image's failure still comes first.
  std::optional<Result<RgbaImage>> canvas_result;
  std::optional<Result<RgbaImage>> confirmed_result;
  if (!shown.empty() && redaction.confirmed_png) {
    image_detail::run_in_parallel(2, [&](std::size_t task) {
      if (task == 0) {
        canvas_result.emplace(decode_png(redaction.png_bytes));
      } else {
        confirmed_result.emplace(decode_png(*redaction.confirmed_png));
      }
    });
  } else {
    canvas_result.emplace(decode_png(redaction.png_bytes));
  }
  VELAMARK_ASSIGN_OR_RETURN(RgbaImage canvas, std::move(*canvas_result));

  if (!shown.empty()) {
    if (!confirmed_result) {
      return AppError(ErrorCode::unsafe, "confirmed_layer_missing");
    }
    VELAMARK_ASSIGN_OR_RETURN(RgbaImage confirmed, std::move(*confirmed_result));
    // The redaction reply was checked for equal sizes; a layer of another size would make the
    // pixel copies leave one of the images.
    if (confirmed.width != canvas.width || confirmed.height != canvas.height) {
      return AppError(ErrorCode::unsafe, "confirmed_layer");
    }
    reveal_and_restore(redaction, shown, confirmed, canvas);
  }

  const std::uint64_t margin = cover_margin(canvas.width, canvas.height);
  for (const BoundingBox& rect : cover) {
    fill_black(canvas, bbox_to_pixel_rect(rect, canvas.width, canvas.height, margin));
  }
  return encode_png(canvas);
}

}  // namespace velamark
