/*
 * Maps global shortcut presses to actions and keeps the shell's registered shortcuts in step with
 * the settings. A press is parsed and compared with each configured shortcut while the settings
 * lock is held, and a match starts its action through the app's flows. Registering replaces every
 * shortcut at once. The suspend and resume commands let a page unregister all shortcuts and later
 * register the stored settings again.
 */
#include "app/shortcuts.hpp"

#include <array>
#include <string>

#include "app/app.hpp"
#include "core/accelerator.hpp"

namespace velamark {

namespace {

// Paired by index with kShortcutFields, so both must list the shortcut fields in the same order.
constexpr std::array<Action, 3> kShortcutActions = {Action::protect, Action::restore,
                                                    Action::screenshot};

}  // namespace

std::optional<Action> shortcut_action_for(const Settings& settings, std::string_view pressed) {
  const auto pressed_value = Accelerator::parse(pressed);
  if (!pressed_value)
    return std::nullopt;
  for (std::size_t i = 0; i < kShortcutFields.size(); ++i) {
    // Both sides are parsed before comparing, and the first field whose accelerator equals the
    // press wins; a configured shortcut that does not parse never matches.
    const auto configured = Accelerator::parse(settings.*kShortcutFields[i].member);
    if (configured && *configured == *pressed_value)
      return kShortcutActions[i];
  }
  return std::nullopt;
}

void on_shortcut(App& app, std::string_view accelerator, bool pressed) {
  if (!pressed)
    return;
  auto state = app.state();
  if (!state)
    return;
  std::optional<Action> action;
  {
    auto settings = state->settings.lock();
    action = shortcut_action_for(*settings, accelerator);
  }
  if (action && app.flows().spawn_action)
    app.flows().spawn_action(*action);
}

Status register_shortcut_set(Shell& shell, const Settings& settings, const Settings* previous) {
  (void)shell.unregister_all_shortcuts();
  for (const ShortcutField& field : kShortcutFields) {
    const std::string& text = settings.*field.member;
    if (!Accelerator::parse(text))
      return AppError(ErrorCode::invalid_settings, "invalid:" + std::string(field.key));
    if (!shell.register_shortcut(text).ok()) {
      // A taken shortcut puts the previous set back, passing no fallback so this goes only one
      // level deep; without a previous set, the fields registered so far stay registered.
      if (previous)
        (void)register_shortcut_set(shell, *previous, nullptr);
      return AppError(ErrorCode::invalid_settings, "taken:" + std::string(field.key));
    }
  }
  return ok_status();
}

Status register_shortcuts(App& app, const Settings& settings, const Settings* previous) {
  VELAMARK_TRY(register_shortcut_set(app.shell(), settings, previous));
  if (auto state = app.state())
    state->shortcuts_suspended = false;
  return ok_status();
}

Status resume_if_suspended(App& app) {
  auto state = app.state();
  if (!state || !state->shortcuts_suspended)
    return ok_status();
  const Settings copy = state->settings.copy();
  return register_shortcuts(app, copy, nullptr);
}

void register_shortcut_commands(CommandTable& table) {
  table.add("suspend_shortcuts", [](CommandCall& call) -> CommandResult {
    auto state = call.state();
    if (!state)
      return Json(nullptr);
    if (!call.app().shell().unregister_all_shortcuts().ok())
      return AppError(ErrorCode::invalid_settings, "suspend_shortcuts");
    state->shortcuts_suspended = true;
    return Json(nullptr);
  });
  table.add("resume_shortcuts", [](CommandCall& call) -> CommandResult {
    VELAMARK_TRY(resume_if_suspended(call.app()));
    return Json(nullptr);
  });
}

}  // namespace velamark
