/*
 * Turns an image redaction into the review window's view and JSON, and hands reviews to that
 * window. The current review lives in AppState::current_review, behind its lock.
 * open_review_window replaces it and shows the window. PreparedReviewWindow prepares the window
 * hidden, stages a review only into an empty slot and shows it on open(). If never opened, its
 * destructor drops its own staged review and closes a window that was never shown.
 */
#include "app/review.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "app/app.hpp"
#include "app/windows.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"

namespace velamark {

std::string png_data_url(std::span<const std::uint8_t> png) {
  return "data:image/png;base64," + base64_encode(png);
}

ReviewView build_review_view(const RedactedImage& redaction,
                             const std::optional<std::filesystem::path>& source_path) {
  ReviewView view;
  view.image = png_data_url(redaction.png_bytes);
  view.entity_count = redaction.entity_count;
  view.review_count = redaction.review_regions;
  view.type_counts = redaction.type_counts;
  view.areas_visible = redaction.review_default_visible;
  view.areas = redaction.review_areas;
  if (redaction.confirmed_png)
    view.protected_areas = redaction.protected_areas;
  // A file name that is not valid UTF-8 is left out, so source_name becomes JSON null rather than
  // invalid text.
  if (source_path && source_path->has_filename()) {
    std::string name = source_path->filename().string();
    if (is_valid_utf8(name))
      view.source_name = std::move(name);
  }
  return view;
}

void write_bbox(Json& object, const BoundingBox& bbox) {
  Json coordinates = Json::array();
  // Non-finite coordinates such as NaN or infinity become null, since JSON has no number for them;
  // the array keeps every position in order.
  for (double value : bbox) {
    if (std::isfinite(value))
      coordinates.push_back(value);
    else
      coordinates.push_back(nullptr);
  }
  object["bbox"] = std::move(coordinates);
}

Json review_view_json(const ReviewView& view) {
  Json reply = Json::object();
  reply["image"] = view.image;
  reply["entity_count"] = view.entity_count;
  reply["review_count"] = view.review_count;
  Json counts = Json::object();
  for (const auto& [name, count] : view.type_counts)
    counts[name] = count;
  reply["type_counts"] = std::move(counts);
  reply["areas_visible"] = view.areas_visible;
  Json areas = Json::array();
  for (const ReviewArea& area : view.areas) {
    Json item = Json::object();
    item["id"] = area.id;
    item["reason"] = area.reason;
    write_bbox(item, area.bbox);
    areas.push_back(std::move(item));
  }
  reply["areas"] = std::move(areas);
  Json protected_areas = Json::array();
  for (const ProtectedArea& area : view.protected_areas) {
    Json item = Json::object();
    item["id"] = area.id;
    item["pii_type"] = area.pii_type;
    write_bbox(item, area.bbox);
    protected_areas.push_back(std::move(item));
  }
  reply["protected_areas"] = std::move(protected_areas);
  if (view.source_name)
    reply["source_name"] = *view.source_name;
  else
    reply["source_name"] = nullptr;
  return reply;
}

namespace {

std::shared_ptr<ReviewState> make_review(RedactedImage redaction,
                                         std::optional<std::filesystem::path> source_path) {
  auto review = std::make_shared<ReviewState>();
  // The view is built before the redaction is moved into the state, because it reads the
  // redaction's fields.
  review->review_view = build_review_view(redaction, source_path);
  review->redaction = std::move(redaction);
  review->source_path = std::move(source_path);
  return review;
}

// Tells an open review page to read the review again: it reaches a page only when the window
// exists already; a new window reads the review on load.
void tell_review_page(App& app) {
  (void)app.shell().emit(kReviewLabel, kReviewEvent, "null");
}

void show_review_window(App& app) {
  open_window(app, kReviewLabel, kReviewTitle, "", kReviewWidth, kReviewHeight, kReviewMinWidth,
              kReviewMinHeight);
}

}  // namespace

void open_review_window(App& app, RedactedImage redaction,
                        std::optional<std::filesystem::path> source_path) {
  auto review = make_review(std::move(redaction), std::move(source_path));
  // Without an app state the new review is simply dropped, yet the page is still told and the
  // window still shown.
  if (auto state = app.state()) {
    std::shared_ptr<ReviewState> previous;
    {
      auto current = state->current_review.lock();
      previous = std::exchange(*current, std::move(review));
    }
    // The earlier review is released outside the lock.
  }
  tell_review_page(app);
  show_review_window(app);
}

PreparedReviewWindow::PreparedReviewWindow(App& app)
    : app_(app),
      made_(prepare_window(app, kReviewLabel, kReviewTitle, "", kReviewWidth, kReviewHeight,
                           kReviewMinWidth, kReviewMinHeight)) {}

PreparedReviewWindow::~PreparedReviewWindow() {
  // Once opened, the review and the window belong to the user and are left alone.
  if (opened_)
    return;
  // A staged review that is not to be shown is dropped with the hidden window it was made for.
  if (staged_) {
    if (auto state = app_.state()) {
      std::shared_ptr<ReviewState> dropped;
      auto current = state->current_review.lock();
      // Only this object's staged review is cleared; a review that replaced it meanwhile is kept.
      if (*current == staged_)
        dropped = std::exchange(*current, nullptr);
    }
  }
  if (made_ && !app_.shell().is_window_visible(kReviewLabel))
    app_.shell().close_window(kReviewLabel);
}

const RedactedImage& PreparedReviewWindow::stage(RedactedImage redaction) {
  // Each call forgets the previous stage, so open() acts only on the latest redaction.
  staged_.reset();
  kept_.reset();
  auto state = app_.state();
  // Staging needs a window this object made, an app state and a window still hidden; otherwise the
  // redaction is only kept for open().
  if (made_ && state && !app_.shell().is_window_visible(kReviewLabel)) {
    auto review = make_review(std::move(redaction), std::nullopt);
    bool taken = false;
    {
      auto current = state->current_review.lock();
      // An existing review is never overwritten here: when the slot is taken, the redaction is
      // moved back out and kept instead.
      if (!*current) {
        *current = review;
        taken = true;
      }
    }
    if (taken) {
      staged_ = std::move(review);
      tell_review_page(app_);
      // The returned reference points into the staged review and stays valid while staged_ holds
      // it.
      return staged_->redaction;
    }
    redaction = std::move(review->redaction);
  }
  kept_ = std::move(redaction);
  return *kept_;
}

void PreparedReviewWindow::open() {
  // A second call, or a call before stage, does nothing.
  if (opened_ || (!staged_ && !kept_))
    return;
  opened_ = true;
  if (staged_) {
    show_review_window(app_);
    return;
  }
  // A kept redaction goes through open_review_window, which replaces whatever review is current.
  open_review_window(app_, std::move(*kept_), std::nullopt);
}

}  // namespace velamark
