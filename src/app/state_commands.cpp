/*
 * Serves the settings page's commands. get_state builds the page's whole view from the shared
 * state. save_settings reads the page's record, merges its five user choices into the current
 * settings, validates them, registers their shortcuts and writes the file, and only then swaps the
 * record in. Shortcuts the page had suspended are resumed after every save attempt. get_state,
 * save_settings and set_launch_at_login answer null when the state is not there; the remaining
 * commands forward to the shell, the settings window or the flows.
 */
#include "app/state_commands.hpp"

#include <string>

#include "app/app.hpp"
#include "app/menus.hpp"
#include "app/onboarding.hpp"
#include "app/permission_commands.hpp"
#include "app/settings_file.hpp"
#include "app/settings_json.hpp"
#include "app/shortcuts.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "auth/auth_summary.hpp"
#include "config/app_config.hpp"
#include "core/clock.hpp"

namespace velamark {

namespace {

// The new record: the five user choices from the page, the rest from the current settings,
// which the page cannot change.
Settings merge_page_choices(const Settings& page, const Settings& current) {
  // Starting from a copy of the current record keeps every field the page does not own, so
  // whatever the page sent for any other field is ignored.
  Settings merged = current;
  merged.domain = page.domain;
  merged.shortcut_protect = page.shortcut_protect;
  merged.shortcut_restore = page.shortcut_restore;
  merged.shortcut_screenshot = page.shortcut_screenshot;
  merged.show_in_dock = page.show_in_dock;
  return merged;
}

// Validates, registers and writes the new record, and only then makes it the current one.
Result<Settings> apply_settings(App& app, AppState& state, const Settings& page) {
  // A copy rather than the lock: the old record is needed unchanged for the rollback and for the
  // dock comparison, and no lock is held while shortcuts are registered or the file is written.
  const Settings old_settings = state.settings.copy();
  const Settings new_settings = merge_page_choices(page, old_settings);
  // Validation comes before registration, so an invalid record never touches the live shortcuts.
  VELAMARK_TRY(validate_settings(new_settings));
  // The old record is passed so a refused shortcut can put the previous ones back; a failure here
  // leaves both the file and the in-memory record untouched.
  VELAMARK_TRY(register_shortcuts(app, new_settings, &old_settings));
  if (Status written = write_settings_file(new_settings, state.settings_path); !written.ok()) {
    // The in-memory settings stay the old ones, so their shortcuts must be the live ones.
    (void)register_shortcuts(app, old_settings, nullptr);
    return written.error();
  }
  // The tray menu is rebuilt from the new record only when the tray exists; otherwise there is
  // nothing to update.
  if (app.shell().tray_exists(kMainTrayId))
    app.shell().set_tray_menu(kMainTrayId, build_tray_menu(new_settings));
  *state.settings.lock() = new_settings;
  // update_dock_visibility reads show_in_dock from the state, so it has to run after the swap; it
  // runs only when that choice changed.
  if (new_settings.show_in_dock != old_settings.show_in_dock)
    update_dock_visibility(app, std::nullopt);
  return new_settings;
}

CommandResult save_settings(CommandCall& call) {
  auto state = call.state();
  // The argument is read only when the state exists; a missing state and a missing argument both
  // end as null.
  const Json* value = state ? call.value("settings") : nullptr;
  if (!value)
    return Json(nullptr);
  SettingsReading reading = read_settings_value(*value);
  // A malformed record is reported against the "settings" argument, while the command itself
  // answers null.
  if (!reading.ok()) {
    call.argument_error("settings", reading.error);
    return Json(nullptr);
  }
  Result<Settings> stored = apply_settings(call.app(), *state, *reading.settings);
  // Whatever happened, shortcuts suspended while the page recorded one come back.
  (void)resume_if_suspended(call.app());
  if (!stored.ok())
    return stored.error();
  return settings_to_json(stored.value());
}

CommandResult set_launch_at_login(CommandCall& call) {
  auto state = call.state();
  auto enabled = state ? call.boolean("enabled") : std::nullopt;
  if (!enabled)
    return Json(nullptr);
  // Without a login item handle the command fails with the same storage error, "login_item", that
  // the login item's own failures use.
  if (!state->login_item_handle)
    return AppError(ErrorCode::storage, "login_item");
  VELAMARK_TRY(state->login_item_handle->set_enabled(*enabled));
  // The answer is the status read back after the change, not the requested value, so the page
  // shows what the item reports.
  return Json(state->login_item_handle->status());
}

}  // namespace

Json state_view(AppState& state) {
  // A single copy of the settings feeds the permissions, the "settings" key and the rest, so every
  // part of the view comes from the same record.
  const Settings settings = state.settings.copy();
  Json permissions =
      serialize_permissions(current_permissions(state, settings.permission_requested));
  const bool migrated = state.migrated;
  // A missing handle reads as off.
  const bool launch_at_login = state.login_item_handle && state.login_item_handle->status();
  AuthSummary auth;
  // Without an auth store, the default-constructed summary is what gets serialized.
  if (state.auth_store)
    auth = auth_summary(*state.auth_store);
  Json domains = Json::array();
  for (std::string_view domain : kDomainIds)
    domains.push_back(std::string(domain));
  std::size_t contexts = 0;
  {
    auto guard = state.context_store.lock();  // an earlier failure does not hide the count
    contexts = guard.store().recent(unix_now(), std::nullopt).size();
  }

  Json view = Json::object();
  view["auth"] = serialize_auth_summary(auth);
  view["settings"] = settings_to_json(settings);
  view["defaults"] = settings_to_json(default_settings());
  view["migrated"] = migrated;
  view["launch_at_login"] = launch_at_login;
  view["version"] = std::string(kAppVersion);
  view["domains"] = std::move(domains);
  view["base_url"] = state.base_url;
  view["platform"] = state.platform;
  view["contexts"] = contexts;
  view["permissions"] = std::move(permissions);
  return view;
}

void register_state_commands(CommandTable& table) {
  // Null when the state is not there.
  table.add("get_state", [](CommandCall& call) -> CommandResult {
    auto state = call.state();
    if (!state)
      return Json(nullptr);
    return state_view(*state);
  });

  table.add("save_settings", save_settings);
  table.add("finish_onboarding", finish_onboarding);
  table.add("set_launch_at_login", set_launch_at_login);

  table.add("restart_app", [](CommandCall& call) -> CommandResult {
    call.app().shell().restart();
    return Json(nullptr);
  });

  table.add("show_permissions", [](CommandCall& call) -> CommandResult {
    open_settings_window(call.app(), kPermissionsRoute);
    return Json(nullptr);
  });

  // Only a call made from a webview window may set a title, and it changes the title of the
  // calling window.
  table.add("set_title", [](CommandCall& call) -> CommandResult {
    if (!call.webview_window())
      return Json(nullptr);
    auto title = call.text("title");
    if (!title)
      return Json(nullptr);
    call.app().shell().set_window_title(call.window(), *title);
    return Json(nullptr);
  });

  table.add("run_action", [](CommandCall& call) -> CommandResult {
    auto action = call.action("action");
    if (!action)
      return Json(nullptr);
    // The outcome reaches the user as a toast; a build without the flow starts nothing.
    if (call.app().flows().spawn_action)
      call.app().flows().spawn_action(*action);
    return Json(nullptr);
  });
}

}  // namespace velamark
