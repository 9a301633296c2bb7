#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/redaction.hpp"
#include "core/base64.hpp"
#include "core/result.hpp"

namespace velamark {

// A rectangle drawn by the user on the review page: x0, y0, x1, y1 normalised to the image, the
// same form as a bbox.
using UserArea = BoundingBox;

inline constexpr std::size_t kMaxUserAreas = 200;
inline constexpr double kMinUserAreaSide = 0.01;

// Whole pixels left ≤ x < right, top ≤ y < bottom of a W × H image; empty when left ≥ right or
// top ≥ bottom.
struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;

  bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The pixels a normalised box touches (left and top rounded down, right and bottom up), grown by
// `margin` on every side and clipped to the image.
PixelRect bbox_to_pixel_rect(const BoundingBox& bbox, std::uint32_t width, std::uint32_t height,
                             std::uint64_t margin);

// The margin of the black rectangles: the larger of 3 and min(W, H) × 0.004, rounded half away
// from zero.
std::uint64_t cover_margin(std::uint32_t width, std::uint32_t height);

// The margin of protected pixels kept around a hidden confirmed detection: 3, or for a "FACE" a
// quarter of its larger side in pixels, rounded up.
std::uint64_t hidden_detection_margin(const ProtectedArea& area, std::uint32_t width,
                                      std::uint32_t height);

// The normalised rectangles to paint black: the covered review areas (only when the redaction
// shows them by default), in the service's order, then the user's rectangles in their order.
std::vector<BoundingBox> collect_cover_rects(const std::vector<ReviewArea>& review_areas,
                                             const std::set<std::uint32_t>& covered,
                                             bool review_default_visible,
                                             const std::vector<UserArea>& drawn);

// What a review keeps between compositions, so that each one decodes and encodes only the
// bands of rows its rectangles reach: the protected image and, when detections are shown, the
// confirmed layer, each as the PNG writer's compressed bands of its pixels with the last row of
// every band. That is about a PNG's size and a row per band, where the decoded layers would
// be 4 bytes a pixel each. Filled by prepare_review_layers; safe to use from several threads.
class ReviewComposeCache {
 public:
  ReviewComposeCache();
  ~ReviewComposeCache();
  ReviewComposeCache(const ReviewComposeCache&) = delete;
  ReviewComposeCache& operator=(const ReviewComposeCache&) = delete;

  // Whether it holds the protected layer, and the confirmed one too when asked for.
  bool holds(bool with_confirmed) const;
  // Whether prepare_review_layers has nothing left to do for these layers: they are held, or
  // were found too large to be worth keeping.
  bool settled(bool with_confirmed) const;

  struct Layers;
  Layers& layers() { return *layers_; }

 private:
  std::unique_ptr<Layers> layers_;
};

// The image the user previews, copies or saves: the protected image, with the chosen confirmed
// detections revealed from the confirmed layer, the protected pixels put back around every
// detection that stays hidden, and black over the covered areas and drawn rectangles. The
// selection is checked before anything is decoded; an empty selection returns the service's PNG
// unchanged. The PNG is the one the writer makes of the composed pixels, byte for byte, whether
// the layers come from `cache` (when it holds those the selection needs) or are decoded from
// the service's PNGs. Pure computation for the blocking pool.
Result<Bytes> compose_review(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn, const std::set<std::string>& shown,
                             ReviewComposeCache& cache);
Result<Bytes> compose_review(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn,
                             const std::set<std::string>& shown);

// Whether a selection changes the service's picture (anything to paint black or to reveal), so
// that composing it needs the decoded layers.
bool selection_changes_image(const RedactedImage& redaction, const std::set<std::uint32_t>& covered,
                             const std::vector<UserArea>& drawn,
                             const std::set<std::string>& shown);

// Decodes the layers of a review into `cache` (the confirmed one with `with_confirmed`) unless
// they are settled already: for a worker, after a composition that found them missing, so that
// the next ones need not decode. A layer that would take more than 1 MiB and an eighth of its
// decoded size (a photo) is not kept. Fails as compose_review's decoding does.
Status prepare_review_layers(const RedactedImage& redaction, bool with_confirmed,
                             ReviewComposeCache& cache);

}  // namespace velamark
