#include "app/permission_commands.hpp"

#include <unistd.h>

#include <string>

#include "app/app.hpp"
#include "app/settings_file.hpp"
#include "config/app_config.hpp"

namespace velamark {

namespace {

constexpr std::string_view kScreenRecordingId = "screen_recording";

// Reads the `id` argument: the one permission the pages can name.
bool read_permission_id(CommandCall& call) {
  const Json* id = call.value("id");
  if (!id)
    return false;
  if (!id->is_string() || id->get_ref<const std::string&>() != kScreenRecordingId) {
    call.argument_error("id", "expected screen_recording");
    return false;
  }
  return true;
}

Json permissions_reply(AppState& state) {
  return serialize_permissions(current_permissions(state, true));
}

}  // namespace

std::vector<PermissionStatus> current_permissions(AppState& state, bool requested) {
  if (!state.screen_access) {
    PermissionStatus status;
    status.stale = requested;
    return {status};
  }
  return permission_statuses(*state.screen_access, static_cast<std::int64_t>(::getpid()),
                             requested);
}

void request_screen_recording(AppState& state) {
  if (state.screen_access)
    state.screen_access->request();
  auto settings = state.settings.lock();
  settings->permission_requested = true;
  (void)write_settings_file(*settings, state.settings_path);
}

bool open_privacy_pane(App& app) {
  for (const std::string& url : privacy_pane_urls()) {
    if (app.shell().open_url(url).ok())
      return true;
  }
  return false;
}

void register_permission_commands(CommandTable& table) {
  table.add("request_permission", [](CommandCall& call) -> CommandResult {
    auto state = call.state();
    if (!state || !read_permission_id(call))
      return Json(nullptr);
    request_screen_recording(*state);
    return permissions_reply(*state);
  });

  table.add("open_permission_settings", [](CommandCall& call) -> CommandResult {
    if (!read_permission_id(call))
      return Json(nullptr);
    if (!open_privacy_pane(call.app()))
      return AppError(ErrorCode::system_settings);
    return Json(nullptr);
  });

  // Runs as a task: the reset program is waited for on the blocking pool.
  table.add("reset_permission", [](CommandCall& call) -> CommandResult {
    auto state = call.state();
    if (!state || !read_permission_id(call))
      return Json(nullptr);
    const std::string app_id(kAppIdentifier);
    const std::string program = state->permission_reset_program;
    // Polled on the blocking pool so that neither this worker nor the main thread waits on it.
    VELAMARK_TRY(call.app().runtime().run_blocking(
        [app_id, program] { return run_tccutil_reset(app_id, program); }));
    // After a reset the system may prompt again; the pane shows where to grant access.
    request_screen_recording(*state);
    (void)open_privacy_pane(call.app());
    return permissions_reply(*state);
  });
}

}  // namespace velamark
