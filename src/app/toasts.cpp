/*
 * Shows outcome toasts in one hidden, undecorated, always-on-top window, created on demand and
 * then reused. show_toast stores the payload, raises a generation counter, sizes and places the
 * window, emits the payload and shows the window. The window's shown event calls toast_shown,
 * which starts a detached hide task for the current generation. A hide task whose generation has
 * been overtaken by a newer toast does nothing, so each toast gets its full time. The page can
 * also fetch the last toast or hide the window by command.
 */
#include "app/toasts.hpp"

#include <chrono>
#include <cmath>

#include "app/app.hpp"
#include "app/windows.hpp"

namespace velamark {

namespace {

constexpr int kToastWidth = 360;
constexpr int kToastHeight = 92;
constexpr int kTallToastHeight = 128;
constexpr auto kShortShown = std::chrono::seconds(4);
constexpr auto kLongShown = std::chrono::seconds(8);

// For example, 2.5 becomes 3 and -2.5 becomes -3.
int round_half_away(double v) {
  return static_cast<int>(std::lround(v));  // lround rounds halves away from zero
}

// The detached hide task: sleeps, then hides the window if no newer toast came meanwhile.
void spawn_hide(App& app, std::chrono::seconds after, std::uint64_t generation) {
  app.runtime().spawn([&app, after, generation] {
    // A sleep that does not complete ends the task without touching the window.
    if (!app.runtime().sleep_for(after))
      return;
    auto state = app.state();
    // A generation that moved on means a newer toast owns the window and its own timer.
    if (!state || state->toast_generation.load() != generation)
      return;
    if (app.shell().window_exists(kToastLabel))
      app.shell().hide_window(kToastLabel);
  });
}

}  // namespace

ToastPlace toast_position(const Monitor& monitor) {
  const double s = monitor.scale;
  // Example: a monitor at x 0, width 2880, y 0, scale 2 gives x = 2880 - 752 = 2128 and y = 72.
  return {round_half_away(monitor.x + monitor.width - 376.0 * s),
          round_half_away(monitor.y + 36.0 * s)};
}

bool is_tall_toast(const ToastPayload& toast) {
  return toast.code && *toast.code == "capture_permission";
}

bool toast_window(App& app) {
  Shell& shell = app.shell();
  // An existing window is reused as it is; its options apply only when it is created.
  if (shell.window_exists(kToastLabel))
    return true;
  WindowOptions options;
  options.label = std::string(kToastLabel);
  options.page = "index.html?view=toast";
  options.title = "Velamark";
  options.width = kToastWidth;
  options.height = kToastHeight;
  options.centered = false;
  options.resizable = false;
  options.visible = false;
  options.decorations = false;
  options.always_on_top = true;
  options.focused = false;
  options.shadow = true;
  options.skip_taskbar = true;
  options.only_with_page = true;
  return shell.create_window(options).ok();
}

void prepare_toast_page(App& app) {
  if (toast_window(app))
    app.shell().preload_page(kToastLabel);
}

RequestContext toast_reporting_context(App& app, const AppState& state) {
  RequestContext context = request_context(state);
  // on_sending may run off the main loop, so the page is prepared through post; app is captured by
  // reference and has to outlive the context.
  context.on_sending = [&app] { app.shell().post([&app] { prepare_toast_page(app); }); };
  return context;
}

bool emit_toast(App& app, const ToastPayload& toast) {
  return app.shell().emit(kToastLabel, "toast", serialize_toast(toast));
}

void show_toast(App& app, const ToastPayload& toast) {
  auto state = app.state();
  if (!state)
    return;
  *state->last_toast.lock() = toast;
  state->toast_generation.fetch_add(1);
  if (!toast_window(app))
    return;
  const bool tall = is_tall_toast(toast);
  Shell& shell = app.shell();
  // The height is set on every toast because one window serves both the tall and the short kind.
  shell.set_window_size(kToastLabel, kToastWidth, tall ? kTallToastHeight : kToastHeight);
  // With no known monitor, the window keeps its previous position.
  if (auto monitor = shell.window_monitor(kToastLabel)) {
    const ToastPlace place = toast_position(*monitor);
    shell.set_window_position(kToastLabel, place.x, place.y);
  }
  emit_toast(app, toast);
  // The hide timer starts once the window is on screen with its page (toast_shown): a page that
  // comes late shows its toast for the whole time all the same.
  shell.show_window(kToastLabel);
}

void toast_shown(App& app) {
  auto state = app.state();
  if (!state)
    return;
  // The generation is read when the window is shown, so this task belongs to the newest toast.
  const std::uint64_t generation = state->toast_generation.load();
  const std::optional<ToastPayload> toast = state->last_toast.copy();
  // A pointing toast always gets 8 s; otherwise a tall one gets 8 s and any other 4 s, and with no
  // stored toast the short time applies.
  if (toast && toast->here)
    here_toast_auto_hide(app, generation);
  else
    toast_auto_hide(app, toast && is_tall_toast(*toast), generation);
}

void toast_auto_hide(App& app, bool tall, std::uint64_t generation) {
  spawn_hide(app, tall ? kLongShown : kShortShown, generation);
}

void here_toast_auto_hide(App& app, std::uint64_t generation) {
  spawn_hide(app, kLongShown, generation);
}

void register_toast_commands(CommandTable& table) {
  table.add("get_last_toast", [](CommandCall& call) -> CommandResult {
    auto state = call.state();
    if (!state)
      return Json(nullptr);
    const auto toast = state->last_toast.copy();
    if (!toast)
      return Json(nullptr);
    Json value;
    (void)parse_json_lenient(serialize_toast(*toast), value);
    return value;
  });
  table.add("hide_toast", [](CommandCall& call) -> CommandResult {
    if (call.app().shell().window_exists(kToastLabel))
      call.app().shell().hide_window(kToastLabel);
    return Json(nullptr);
  });
}

}  // namespace velamark
