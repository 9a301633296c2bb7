#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/redaction.hpp"
#include "core/json.hpp"
#include "flows/review_compose.hpp"

namespace velamark {

class App;

inline constexpr std::string_view kReviewTitle = "Velamark — Screenshot protetto";
inline constexpr std::string_view kReviewEvent = "review";
inline constexpr int kReviewWidth = 760;
inline constexpr int kReviewHeight = 640;
inline constexpr int kReviewMinWidth = 560;
inline constexpr int kReviewMinHeight = 480;

// What the review page is sent about the current review, built once when the review opens.
struct ReviewView {
  std::string image;  // the protected PNG as a data URL
  std::uint32_t entity_count = 0;
  std::uint32_t review_count = 0;
  std::map<std::string, std::uint32_t> type_counts;
  bool areas_visible = false;
  std::vector<ReviewArea> areas;
  std::vector<ProtectedArea> protected_areas;  // empty without a confirmed layer
  std::optional<std::string> source_name;      // none for a screenshot

  friend bool operator==(const ReviewView&, const ReviewView&) = default;
};

// The review held by the application: the service's reply, its page view and the image file it
// came from (none for a screenshot). Replaced whole, never changed in place, so holders of a
// reference read a stable copy without the lock. Its compositions share what they keep of
// the reply's layers, which goes with the review.
struct ReviewState {
  RedactedImage redaction;
  ReviewView review_view;
  std::optional<std::filesystem::path> source_path;
  std::shared_ptr<ReviewComposeCache> compose_cache = std::make_shared<ReviewComposeCache>();
};

// "data:image/png;base64," and the standard base64 of the bytes.
std::string png_data_url(std::span<const std::uint8_t> png);

// The view of a redaction; `source_name` is the source path's final component when it has one
// that is valid UTF-8.
ReviewView build_review_view(const RedactedImage& redaction,
                             const std::optional<std::filesystem::path>& source_path);

// Writes "bbox": [x0, y0, x1, y1] into `object`; a coordinate that is not finite becomes null.
void write_bbox(Json& object, const BoundingBox& bbox);

// The reply of get_review, keys in their fixed order.
Json review_view_json(const ReviewView& view);

// Makes the redaction the current review (dropping any earlier one with whatever the user had
// chosen on it), tells an open review page to read it again, and opens or raises the review
// window. Nothing is reported back: window failures are dropped, the review is kept.
void open_review_window(App& app, RedactedImage redaction,
                        std::optional<std::filesystem::path> source_path);

// The review window made ahead, hidden, while the area of a screenshot is being chosen: its
// page loads meanwhile, so that the review shows as soon as it is ready. When the window
// existed already nothing is made; when no review came to show in the window made here, it is
// closed again at the end.
class PreparedReviewWindow {
 public:
  explicit PreparedReviewWindow(App& app);
  ~PreparedReviewWindow();
  PreparedReviewWindow(const PreparedReviewWindow&) = delete;
  PreparedReviewWindow& operator=(const PreparedReviewWindow&) = delete;

  // Takes the redaction that `open` will show. When the window was made here, is still off the
  // screen and no review is held, the redaction is made the current review at once and the
  // hidden page is told to read it: the page reads it and starts on its picture while the
  // caller still works (the clipboard is written meanwhile), and nobody can see it before
  // `open`. Otherwise it is only kept. The reference stays valid as long as this object.
  const RedactedImage& stage(RedactedImage redaction);

  // open_review_window with the staged redaction and no source file; for a review made current
  // by `stage`, only its last step (the window is shown) is left to do.
  void open();

 private:
  App& app_;
  bool made_;
  std::shared_ptr<ReviewState> staged_;  // the review the page may already read
  std::optional<RedactedImage> kept_;    // a redaction that is not current yet
  bool opened_ = false;
};

}  // namespace velamark
