// The current review and the four review commands over the recording shell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "action_fixture.hpp"
#include "app/review.hpp"
#include "app/review_commands.hpp"
#include "core/read_file.hpp"
#include "flows/review_compose.hpp"
#include "image/png_codec.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::ActionFixture;
using testing::solid_png;

// The review areas are listed 4 then 2, and get_review keeps that order. The confirmed layer is
// added only on request, and build_review_view lists protected areas only when it is there.
RedactedImage sample_redaction(bool confirmed_layer) {
  RedactedImage r;
  r.png_bytes = solid_png(40, 30, 200);
  r.type_counts = {{"PERSON", 2}, {"EMAIL", 1}};
  r.review_areas = {{4, "low_confidence", {0.5, 0.5, 0.75, 0.75}},
                    {2, "low_confidence", {0.1, 0.1, 0.3, 0.3}}};
  r.protected_areas = {{"text:1", "PERSON", {0.0, 0.0, 0.25, 0.25}}};
  if (confirmed_layer)
    r.confirmed_png = solid_png(40, 30, 10);
  r.entity_count = 3;
  r.review_regions = 2;
  r.review_default_visible = true;
  return r;
}

class ReviewTest : public ActionFixture {
 protected:
  // A page call from the review window, answered (for task commands, by a worker).
  testing::FakeShell::PageAnswer call(const std::string& command, const std::string& args = "{}") {
    auto placed = shell.call_command("review", command, args);
    EXPECT_TRUE(placed.handled) << command;
    // The answer is polled because task commands answer from a worker thread.
    EXPECT_TRUE(wait_until([&] { return placed.answer->answered; })) << command;
    return *placed.answer;
  }
  // The three arrays are the covered review-area ids, the drawn rectangles and the shown
  // protected-area ids; each defaults to empty, so selection() means nothing chosen.
  static std::string selection(const std::string& covered = "[]", const std::string& drawn = "[]",
                               const std::string& shown = "[]") {
    return R"({"covered":)" + covered + R"(,"drawn":)" + drawn + R"(,"shown":)" + shown + "}";
  }
};

// A screenshot-like layer of several of the PNG writer's bands: rows of text-like strokes on a
// flat ground; the layers tell their pixels apart by the blue channel.
Bytes striped_png(std::uint32_t width, std::uint32_t height, std::uint8_t blue) {
  // Four bytes per pixel, RGBA, row by row.
  Bytes pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 4;
      // A stroke pixel is one where (x/3 + y/11) % 5 is 0: at y = 0, x = 0..2 is a stroke and x =
      // 3..14 is not, so strokes form short dashes shifted every 11 rows.
      const bool stroke = (x / 3 + y / 11) % 5 == 0;
      p[0] = stroke ? 30 : 235;
      // Green rises by one every 8 rows, so each band of rows differs; at 1200 rows it reaches
      // 149, inside a byte.
      p[1] = static_cast<std::uint8_t>(y / 8);
      // Blue is the only channel that differs between the two layers, so a composed image shows
      // which layer each pixel came from.
      p[2] = blue;
      p[3] = 255;
    }
  }
  return encode_png(width, height, pixels).value();
}

RedactedImage striped_redaction(std::uint32_t width, std::uint32_t height) {
  // Review areas, counts and flags come from the sample; the layers and the two protected areas
  // are replaced.
  RedactedImage r = sample_redaction(false);
  r.png_bytes = striped_png(width, height, 200);
  r.confirmed_png = striped_png(width, height, 10);
  r.protected_areas = {{"text:1", "PERSON", {0.1, 0.2, 0.6, 0.25}},
                       {"visual:2", "FACE", {0.5, 0.6, 0.7, 0.8}}};
  return r;
}

// Once a review is on screen with its page, by either road, its protected image is kept for
// the previews (not the confirmed layer, which only a preview that shows detections asks for),
// and every preview then gives the very bytes of a composition from the service's PNGs.
TEST_F(ReviewTest, AShownReviewGetsItsLayersPreparedAndPreviewsStayTheSame) {
  const RedactedImage redaction = striped_redaction(400, 900);
  const struct {
    std::string args;
    std::set<std::uint32_t> covered;
    std::vector<UserArea> drawn;
    std::set<std::string> shown;
  } previews[] = {
      {selection("[2]"), {2}, {}, {}},
      {selection("[]", "[[0.5,0.1,0.9,0.2]]"), {}, {{0.5, 0.1, 0.9, 0.2}}, {}},
      {selection("[4]", "[]", R"(["text:1"])"), {4}, {}, {"text:1"}},
      {selection("[]", "[]", R"(["text:1","visual:2"])"), {}, {}, {"text:1", "visual:2"}},
  };
  // Both roads are tried: a page staged while hidden and then opened, and a direct open with a
  // source path. Any window left by the previous round is closed first, so each road starts
  // without a review.
  for (const bool screenshot : {true, false}) {
    SCOPED_TRACE(screenshot ? "screenshot" : "file");
    if (shell.window("review"))
      shell.user_closes_window("review");
    std::shared_ptr<ReviewState> review;
    if (screenshot) {
      PreparedReviewWindow window(*app);
      window.stage(redaction);
      review = state()->current_review.copy();
      ASSERT_TRUE(review);
      // Staged on the hidden page, not on screen: nothing is prepared yet.
      EXPECT_FALSE(review->compose_cache->holds(false));
      window.open();
    } else {
      open_review_window(*app, redaction, dir / "shot.png");
      review = state()->current_review.copy();
      ASSERT_TRUE(review);
    }
    ASSERT_TRUE(shell.window("review") && shell.window("review")->visible);
    // Once the review is on screen, the protected layer is prepared in the background; the
    // confirmed layer waits for a preview that shows detections.
    EXPECT_TRUE(wait_until([&] { return review->compose_cache->holds(false); }));
    EXPECT_FALSE(review->compose_cache->holds(true));
    for (const auto& preview : previews) {
      SCOPED_TRACE(preview.args);
      auto answer = call("preview_review", preview.args);
      ASSERT_TRUE(answer.ok) << answer.json;
      // Each preview must equal a fresh composition of the same selection byte for byte, so
      // prepared layers cannot change the output.
      auto cold = compose_review(redaction, preview.covered, preview.drawn, preview.shown);
      ASSERT_TRUE(cold.ok());
      EXPECT_EQ(answer.json, Json(png_data_url(*cold)).dump());
    }
    // The detections shown had their layer kept after the reply.
    EXPECT_TRUE(wait_until([&] { return review->compose_cache->holds(true); }));
  }
}

// A review closed or replaced while its layers are still being made is left alone: the next
// one gets its own, its previews are right, and the earlier one is let go.
TEST_F(ReviewTest, AReviewClosedOrReplacedWhileItsLayersAreMadeIsHarmless) {
  // The large layers make preparation slow, so the close and replace below are likely to happen
  // while it is still running.
  const RedactedImage large = striped_redaction(1600, 1200);
  open_review_window(*app, large, std::nullopt);
  // A weak pointer lets the test watch the review being released without keeping it alive.
  std::weak_ptr<ReviewState> closed = state()->current_review.copy();
  shell.user_closes_window("review");
  EXPECT_EQ(call("get_review").json, "null");

  open_review_window(*app, large, std::nullopt);
  std::weak_ptr<ReviewState> replaced = state()->current_review.copy();
  const RedactedImage next = striped_redaction(400, 900);
  // This replaces a review whose layers may still be in preparation.
  open_review_window(*app, next, std::nullopt);
  auto review = state()->current_review.copy();
  ASSERT_TRUE(review);

  const std::string args = selection("[2]", "[[0.5,0.1,0.9,0.2]]", R"(["text:1"])");
  auto answer = call("preview_review", args);  // may come while the layers are being made
  ASSERT_TRUE(answer.ok) << answer.json;
  auto cold = compose_review(next, {2}, {{0.5, 0.1, 0.9, 0.2}}, {"text:1"});
  ASSERT_TRUE(cold.ok());
  EXPECT_EQ(answer.json, Json(png_data_url(*cold)).dump());
  EXPECT_TRUE(wait_until([&] { return review->compose_cache->holds(true); }));
  // Neither the closed review nor the replaced one is kept alive by work left running for it.
  EXPECT_TRUE(wait_until([&] { return closed.expired() && replaced.expired(); }));
  // After the layers are ready, the same selection still gives the same bytes.
  EXPECT_EQ(call("preview_review", args).json, answer.json);
}

TEST(ReviewView, BboxesNotFiniteBecomeNull) {
  Json object = Json::object();
  // Only the NaN and the infinity become null; finite values are written unchanged.
  write_bbox(object, {0.125, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), 0.1});
  EXPECT_EQ(to_compact_json(object), R"({"bbox":[0.125,null,null,0.1]})");
}

TEST(ReviewView, ProtectedAreasOnlyWithAConfirmedLayerAndTheSourceNameOnlyForAFile) {
  const ReviewView screenshot = build_review_view(sample_redaction(false), std::nullopt);
  EXPECT_TRUE(screenshot.protected_areas.empty());
  EXPECT_FALSE(screenshot.source_name);
  const ReviewView file =
      build_review_view(sample_redaction(true), std::filesystem::path("/home/u/shot.png"));
  ASSERT_EQ(file.protected_areas.size(), 1u);
  EXPECT_EQ(file.source_name, "shot.png");
  // A file name containing a 0xFF byte gets no source name at all.
  EXPECT_FALSE(build_review_view(sample_redaction(true), std::filesystem::path("/home/u/\xff.png"))
                   .source_name);
}

TEST_F(ReviewTest, GetReviewAnswersTheViewUntilTheWindowIsDestroyed) {
  EXPECT_EQ(call("get_review").json, "null");
  const RedactedImage redaction = sample_redaction(true);
  open_review_window(*app, redaction, dir / "shot.png");
  ASSERT_TRUE(shell.window("review"));
  EXPECT_EQ(shell.window("review")->options.page, "index.html?view=review");
  EXPECT_EQ(shell.window("review")->options.title, "Velamark — Screenshot protetto");
  // The type counts come out in key order (EMAIL before PERSON, although PERSON was given first);
  // the areas keep their given order; review_count and areas_visible come from review_regions and
  // review_default_visible.
  EXPECT_EQ(
      call("get_review").json,
      R"({"image":")" + png_data_url(redaction.png_bytes) +
          R"(","entity_count":3,"review_count":2,"type_counts":{"EMAIL":1,"PERSON":2},)"
          R"("areas_visible":true,"areas":[{"id":4,"reason":"low_confidence","bbox":[0.5,0.5,0.75,0.75]},)"
          R"({"id":2,"reason":"low_confidence","bbox":[0.1,0.1,0.3,0.3]}],)"
          R"("protected_areas":[{"id":"text:1","pii_type":"PERSON","bbox":[0.0,0.0,0.25,0.25]}],)"
          R"("source_name":"shot.png"})");

  // A second review replaces the first and tells the page, which exists by now (the first event
  // found no window).
  open_review_window(*app, sample_redaction(false), std::nullopt);
  int review_events = 0;
  for (const auto& event : shell.emitted())
    review_events += event.label == "review" && event.name == "review" && event.payload == "null";
  // Exactly one such event: only the second open found a window to notify.
  EXPECT_EQ(review_events, 1);
  // The second review has no source path, so its source name is null.
  EXPECT_NE(call("get_review").json.find(R"("source_name":null)"), std::string::npos);

  shell.user_closes_window("review");
  // Once the window is destroyed, the review is gone.
  EXPECT_EQ(call("get_review").json, "null");
}

TEST_F(ReviewTest, PreviewRendersWithoutChangingTheReview) {
  // Without a review, the failure is an AppError object, not a shell error string.
  EXPECT_EQ(call("preview_review", selection()).json,
            to_compact_json(app_error_to_json(AppError(ErrorCode::unsafe, "no_review"))));
  const RedactedImage redaction = sample_redaction(true);
  open_review_window(*app, redaction, std::nullopt);

  // Nothing chosen: the service's image byte for byte.
  auto plain = call("preview_review", selection());
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.json, Json(png_data_url(redaction.png_bytes)).dump());

  // Repeated ids and their order make no difference, and covering changes the image.
  auto twice = call("preview_review", selection("[4,4,2]"));
  auto once = call("preview_review", selection("[2,4]"));
  ASSERT_TRUE(twice.ok);
  EXPECT_EQ(twice.json, once.json);
  EXPECT_NE(twice.json, plain.json);

  // An id that names no review area fails the preview; the failure also shows on the tray and
  // leaves no work in flight.
  auto unknown = call("preview_review", selection("[7]"));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json,
            to_compact_json(app_error_to_json(AppError(ErrorCode::unsafe, "unknown_review_id"))));
  EXPECT_TRUE(tray_failure_showing());
  EXPECT_FALSE(anything_in_flight());
  // Position 1 puts the image field right after the opening brace, still holding the service's
  // bytes: the failed and successful previews left the review as it was.
  EXPECT_EQ(call("get_review").json.find(R"("image":")" + png_data_url(redaction.png_bytes)), 1u);
}

TEST_F(ReviewTest, MistypedSelectionIsTheShellsArgumentError) {
  open_review_window(*app, sample_redaction(true), std::nullopt);
  // Each is malformed: a missing field, a negative or fractional id, an id of 2^32 (one past the
  // 32-bit range), a rectangle of three numbers, and a number where a shown id is expected.
  for (const std::string& args :
       {std::string(R"({"covered":[],"drawn":[]})"), selection("[-1]"), selection("[1.5]"),
        selection("[4294967296]"), selection("[]", "[[0,0,1]]"), selection("[]", "[]", "[1]")}) {
    auto answer = call("preview_review", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.json.front(), '"') << args;  // a JSON string, not an AppError object
  }
}

TEST_F(ReviewTest, CopyPutsTheRenderedImageOnTheClipboard) {
  open_review_window(*app, sample_redaction(true), std::nullopt);
  auto copied = call("copy_review", selection("[2]", "[[0.5,0.1,0.9,0.2]]", R"(["text:1"])"));
  ASSERT_TRUE(copied.ok) << copied.json;
  EXPECT_EQ(copied.json, "null");
  auto preview = call("preview_review", selection("[2]", "[[0.5,0.1,0.9,0.2]]", R"(["text:1"])"));
  // The clipboard gets exactly the image the same selection previews.
  EXPECT_EQ(Json(png_data_url(clipboard.image())).dump(), preview.json);
  // A successful copy raises no toast.
  EXPECT_TRUE(toasts().empty());

  clipboard.unavailable = true;
  EXPECT_EQ(call("copy_review", selection()).json,
            to_compact_json(app_error_to_json(AppError(ErrorCode::clipboard_unavailable))));
}

TEST_F(ReviewTest, SaveWritesBesideTheSourceUnderAFreeName) {
  const auto source = dir / "shot.png";
  open_review_window(*app, sample_redaction(true), std::nullopt);
  // A review opened without a source path cannot be saved, and nothing is written.
  EXPECT_EQ(call("save_review", selection()).json,
            to_compact_json(app_error_to_json(AppError(ErrorCode::unsafe, "no_source"))));
  EXPECT_FALSE(std::filesystem::exists(dir / "shot-protetto.png"));

  const RedactedImage redaction = sample_redaction(true);
  open_review_window(*app, redaction, source);
  auto first = call("save_review", selection());
  // The first name is taken, so the second save numbers its file.
  auto second = call("save_review", selection("[2]"));
  EXPECT_EQ(first.json, R"("shot-protetto.png")");
  EXPECT_EQ(second.json, R"("shot-protetto (2).png")");
  auto saved = read_file(dir / "shot-protetto.png");
  ASSERT_TRUE(saved);
  // With nothing chosen, the saved file is the service's image unchanged.
  EXPECT_EQ(*saved, std::string(redaction.png_bytes.begin(), redaction.png_bytes.end()));
  EXPECT_TRUE(std::filesystem::exists(dir / "shot-protetto (2).png"));
  // Each save reveals its file, by its canonical path.
  ASSERT_EQ(shell.revealed_files().size(), 2u);
  EXPECT_EQ(shell.revealed_files()[1], std::filesystem::canonical(dir / "shot-protetto (2).png"));
}

}  // namespace
}  // namespace velamark
