/*
 * Finishes the first-run onboarding and places the toast that points at the tray icon.
 * pointing_toast_place works out the geometry from a monitor and the icon's optional rectangle.
 * finish_onboarding persists the onboarded flag and closes the settings window. It then sizes and
 * positions the toast window, records and emits the toast, and shows it.
 */
#include "app/onboarding.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/settings_file.hpp"
#include "app/toasts.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"

namespace velamark {

namespace {

// Logical pixels.
constexpr int kPointingWidth = 300;
constexpr int kPointingHeight = 104;
constexpr double kEdgeMargin = 8;
constexpr double kGapBelowTray = 4;
constexpr double kFallbackFromRight = 40;
constexpr double kFallbackFromTop = 30;
constexpr double kArrowMin = 16;
constexpr double kArrowMax = kPointingWidth - 16;

// Halves away from zero.
long round_half_away(double value) {
  return std::lround(value);
}

}  // namespace

// Monitor and tray coordinates are physical pixels, and the constants are logical ones multiplied
// by scale. For example, at scale 1, on a monitor spanning 0..1920 with the tray at x 1800 and
// width 20, the anchor is 1810 and left is 1660. Left is then clamped to 1612, so `here` is 198.
PointingPlace pointing_toast_place(const Monitor& monitor, std::optional<ScreenRect> tray) {
  const double s = monitor.scale;
  const double right = static_cast<double>(monitor.x) + monitor.width;
  double anchor = right - kFallbackFromRight * s;
  double base = monitor.y + kFallbackFromTop * s;
  if (tray) {
    anchor = tray->x + tray->width / 2.0;
    base = static_cast<double>(tray->y) + tray->height;
  }
  const double lowest = monitor.x + kEdgeMargin * s;
  const double highest = right - kPointingWidth * s - kEdgeMargin * s;
  double left = anchor - kPointingWidth / 2.0 * s;
  left = std::min(std::max(left, lowest), highest);
  // A monitor too narrow for the toast and both margins: keep the left margin.
  if (highest < lowest)
    left = lowest;
  // The arrow offset is divided back by scale into logical pixels and kept at least 16 from either
  // edge of the 300-wide toast.
  const double here =
      std::clamp(static_cast<double>(round_half_away((anchor - left) / s)), kArrowMin, kArrowMax);
  return {static_cast<int>(round_half_away(left)),
          static_cast<int>(round_half_away(base + kGapBelowTray * s)),
          static_cast<std::uint16_t>(here)};
}

CommandResult finish_onboarding(CommandCall& call) {
  auto state = call.state();
  if (!state)
    return Json(nullptr);
  App& app = call.app();
  Shell& shell = app.shell();
  {
    auto settings = state->settings.lock();
    settings->onboarded = true;
    // The file is written while the settings lock is held; a write failure returns the error
    // before any window is touched.
    VELAMARK_TRY(write_settings_file(*settings, state->settings_path));
  }
  if (shell.window_exists(kSettingsLabel))
    shell.close_window(kSettingsLabel);

  state->toast_generation.fetch_add(1);
  // This and the later early returns leave onboarding recorded as done without showing the toast.
  if (!toast_window(app))
    return Json(nullptr);
  shell.set_window_size(kToastLabel, kPointingWidth, kPointingHeight);
  const std::optional<Monitor> monitor = shell.window_monitor(kToastLabel);
  if (!monitor)
    return Json(nullptr);
  std::optional<ScreenRect> tray;
  if (shell.tray_exists(kMainTrayId))
    tray = shell.tray_rect(kMainTrayId);
  const PointingPlace place = pointing_toast_place(*monitor, tray);
  shell.set_window_position(kToastLabel, place.x, place.y);

  ToastPayload toast;
  toast.action = Action::protect;
  toast.ok = true;
  toast.here = place.here;
  *state->last_toast.lock() = toast;
  emit_toast(app, toast);
  shell.show_window(kToastLabel);  // its 8 s start once it is on screen (toast_shown)
  return Json(nullptr);
}

}  // namespace velamark
