#include "app/screenshot_flow.hpp"

#include <unistd.h>

#include <utility>

#include "api/redaction.hpp"
#include "app/action_task.hpp"
#include "app/app.hpp"
#include "app/permission_commands.hpp"
#include "app/review.hpp"
#include "app/toasts.hpp"
#include "capture/capture.hpp"
#include "permissions/screen_permission.hpp"

namespace velamark {

namespace {

bool screen_access_granted(AppState& state) {
  return state.screen_access &&
         screen_recording_granted(*state.screen_access, static_cast<std::int64_t>(::getpid()));
}

}  // namespace

ActionOutcome screenshot_flow(AppState& state, ClipboardBackend& clipboard, std::string_view domain,
                              ActivitySlot& activity, App& app) {
  const bool requested = state.settings.lock()->permission_requested;
  // The system is asked once; later attempts without the permission end at once.
  if (!requested && !screen_access_granted(state))
    request_screen_recording(state);
  if (!screen_access_granted(state))
    return AppError(ErrorCode::capture_permission);

  if (!state.screen_reader)
    return AppError(ErrorCode::capture_failed, "read");
  PreparedReviewWindow review_window(app);
  VELAMARK_ASSIGN_OR_RETURN(Bytes png,
                            capture_interactive(state.capture_command, *state.screen_reader));

  // The user has chosen the area: from here on the tray shows the work.
  activity.put(activity_begin(state.activity_tracker, std::chrono::milliseconds(0)));

  VELAMARK_ASSIGN_OR_RETURN(
      RedactedImage redaction,
      redact_image(std::move(png), toast_reporting_context(app, state), domain));
  // The hidden review page may start on the picture while the clipboard takes it; nothing of
  // the review shows before the clipboard has it.
  const RedactedImage& review = review_window.stage(std::move(redaction));
  // Written whatever the clipboard holds now; a refusal discards the redaction unreviewed.
  VELAMARK_TRY(clipboard.write_image(review.png_bytes));
  ActionSuccess success{review.entity_count, review.type_counts};
  review_window.open();
  return success;
}

}  // namespace velamark
