#pragma once

#include <optional>
#include <string_view>

#include "shell/shell_types.hpp"

namespace velamark {

class App;

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kReviewLabel = "review";
inline constexpr std::string_view kToastLabel = "toast";
inline constexpr std::string_view kSettingsTitle = "Velamark — Impostazioni";
inline constexpr std::string_view kShortcutsRoute = "#shortcuts";
inline constexpr std::string_view kPermissionsRoute = "#permissions";

// Brings the window forward, or creates it at "index.html?view=" + label + suffix. Failures
// are dropped.
void open_window(App& app, std::string_view label, std::string_view title,
                 std::string_view route_suffix, int width, int height, int min_width,
                 int min_height);

// Makes the window hidden, its page loading, when it does not exist yet, so that a later
// open_window with the same arguments only has to show it. True when it made it.
bool prepare_window(App& app, std::string_view label, std::string_view title,
                    std::string_view route_suffix, int width, int height, int min_width,
                    int min_height);

// Opens the settings window, at `route` when one is given (an existing page is sent there).
void open_settings_window(App& app, std::string_view route);

// Regular (a Dock icon) while show_in_dock is on or a settings or review window exists that is
// not the one closing; Accessory otherwise. Set on every call.
void update_dock_visibility(App& app, std::optional<std::string_view> closing_label);

// The window-event handler: destroying the review drops it, destroying settings or review
// updates the Dock, the settings window going or losing the focus resumes the shortcuts, and the
// review shown with its page has its protected image kept for its previews.
void on_window_event(App& app, const WindowEvent& event);

}  // namespace velamark
