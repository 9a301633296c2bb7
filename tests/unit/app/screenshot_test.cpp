// The screenshot road inside the action task, with a selection program and a screen of the
// test's own and the local service's image redaction.
#include <gtest/gtest.h>

#include <algorithm>


#include "action_fixture.hpp"
#include "app/review.hpp"
#include "app/toasts.hpp"
#include "core/base64.hpp"
#include "support/picture_screen.hpp"
#include "support/scripted_screen_access.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::ActionFixture;
using testing::PictureScreen;
using testing::ScriptedReply;
using testing::ScriptedScreenAccess;
using testing::solid_png;

class ScreenshotTest : public ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    access = std::make_shared<ScriptedScreenAccess>();
    access->granted = true;
    state()->screen_access = access;
    // The screen is 40 × 30 of grey 120 with its top left 20 × 10 pixels at 60; the user
    // selects exactly those.
    ScreenPixels picture{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 120), {}, {}, {}};
    for (std::uint32_t y = 0; y < 10; ++y)
      std::fill_n(picture.pixels.begin() + y * 40 * 4, 20 * 4, 60);
    screen = std::make_shared<PictureScreen>(std::move(picture));
    state()->screen_reader = screen;
    captured = encode_png_opaque(20, 10, std::vector<std::uint8_t>(20 * 10 * 4, 60), {}).value();
    redacted = solid_png(20, 10, 0);
    capture_with("echo '0 0 20 10'");
    service->on("POST", "/v1/images/redact",
                ScriptedReply::json(200, {{"safe", true},
                                          {"content_type", "image/png"},
                                          {"image_base64", base64_encode(redacted)},
                                          {"type_counts", {{"FACE", 1}, {"PERSON", 2}}},
                                          {"review_default", "visible"},
                                          {"entity_count", 3}}));
  }

  void capture_with(const std::string& script) {
    state()->capture_command = CaptureCommand{"/bin/sh", {"-c", script}};
  }

  std::shared_ptr<ScriptedScreenAccess> access;
  std::shared_ptr<PictureScreen> screen;
  Bytes captured;
  Bytes redacted;
};

TEST_F(ScreenshotTest, RedactedImageGoesToTheClipboardAndOpensForReview) {
  action_task(*app, Action::screenshot);

  EXPECT_EQ(clipboard.image(), redacted);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0],
            serialize_toast(ToastPayload{
                Action::screenshot, true, std::nullopt, 3, {{"FACE", 1}, {"PERSON", 2}}, {}}));
  auto requests = service->requests_to("/v1/images/redact");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(std::string(captured.begin(), captured.end())),
            std::string::npos);
  // The window was made hidden, its page loading, before the area was chosen; the review
  // shows it.
  ASSERT_TRUE(shell.window("review"));
  EXPECT_TRUE(shell.window("review")->visible);
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "preload_page review"), calls.end());
  auto review = state()->current_review.copy();
  ASSERT_TRUE(review);
  EXPECT_EQ(review->redaction.png_bytes, redacted);
  EXPECT_FALSE(review->source_path);
  EXPECT_FALSE(review->review_view.source_name);
  EXPECT_FALSE(state()->busy_flag.load());
  EXPECT_FALSE(anything_in_flight());
}

// The hidden page may read the review while the clipboard takes the picture; nothing of it is on
// the screen before the clipboard has it.
TEST_F(ScreenshotTest, TheHiddenPageIsToldOfTheReviewBeforeTheClipboardIsWritten) {
  bool looked = false;
  clipboard.on_write_image = [&] {
    looked = true;
    auto review = state()->current_review.copy();
    ASSERT_TRUE(review);
    EXPECT_EQ(review->redaction.png_bytes, redacted);
    ASSERT_TRUE(shell.window("review"));
    EXPECT_FALSE(shell.window("review")->visible);
    const auto emitted = shell.emitted();
    EXPECT_TRUE(std::any_of(emitted.begin(), emitted.end(), [](const auto& event) {
      return event.label == "review" && event.name == "review";
    }));
  };
  action_task(*app, Action::screenshot);
  EXPECT_TRUE(looked);
  ASSERT_TRUE(shell.window("review"));
  EXPECT_TRUE(shell.window("review")->visible);
  EXPECT_EQ(state()->current_review.copy()->redaction.png_bytes, redacted);
}

// With a review on the screen the next one replaces it only once the clipboard has its picture.
TEST_F(ScreenshotTest, AnOpenReviewStaysCurrentUntilTheClipboardHasTheNextPicture) {
  action_task(*app, Action::screenshot);
  auto first = state()->current_review.copy();
  ASSERT_TRUE(first);
  ASSERT_TRUE(shell.window("review") && shell.window("review")->visible);
  bool looked = false;
  clipboard.on_write_image = [&] {
    looked = true;
    EXPECT_EQ(state()->current_review.copy(), first);
  };
  clipboard.unavailable = true;
  action_task(*app, Action::screenshot);
  EXPECT_TRUE(looked);
  EXPECT_EQ(state()->current_review.copy(), first);
  ASSERT_TRUE(shell.window("review"));
  EXPECT_TRUE(shell.window("review")->visible);
}

TEST_F(ScreenshotTest, CancelledSelectionEndsSilently) {
  capture_with("exit 1");
  action_task(*app, Action::screenshot);
  // The review window made ahead goes again.
  EXPECT_FALSE(shell.window("review"));
  EXPECT_TRUE(toasts().empty());
  EXPECT_FALSE(tray_failure_showing());
  EXPECT_FALSE(state()->busy_flag.load());
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(access->requests.load(), 0);
  EXPECT_EQ(screen->reads.load(), 0);
}

TEST_F(ScreenshotTest, RefusedClipboardDiscardsTheRedactionUnreviewed) {
  clipboard.unavailable = true;
  action_task(*app, Action::screenshot);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(
      toasts()[0],
      R"({"action":"screenshot","ok":false,"code":"clipboard_unavailable","count":0,"counts":{}})");
  EXPECT_TRUE(tray_failure_showing());
  EXPECT_FALSE(shell.window("review"));
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "close_window review"), calls.end());
  EXPECT_FALSE(state()->current_review.copy());
  EXPECT_FALSE(anything_in_flight());
}

TEST_F(ScreenshotTest, WithoutPermissionTheSystemIsAskedOnceAndNothingIsCaptured) {
  access->granted = false;
  state()->settings.lock()->permission_requested = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    action_task(*app, Action::screenshot);
    EXPECT_EQ(
        toasts().back(),
        R"({"action":"screenshot","ok":false,"code":"capture_permission","count":0,"counts":{}})");
  }
  EXPECT_EQ(toasts().size(), 2u);
  EXPECT_EQ(access->requests.load(), 1);
  EXPECT_TRUE(state()->settings.copy().permission_requested);
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(screen->reads.load(), 0);
  EXPECT_FALSE(shell.window("review"));
}

TEST_F(ScreenshotTest, AnOpenReviewIsKeptWhenTheNextSelectionIsCancelled) {
  action_task(*app, Action::screenshot);
  ASSERT_TRUE(state()->current_review.copy());
  capture_with("exit 1");
  action_task(*app, Action::screenshot);
  ASSERT_TRUE(shell.window("review"));
  EXPECT_TRUE(shell.window("review")->visible);
  EXPECT_TRUE(state()->current_review.copy());
}

}  // namespace
}  // namespace velamark
