#pragma once

#include <string_view>

#include "app/settings.hpp"
#include "shell/shell_types.hpp"

namespace velamark {

class App;

// The tray menu: the three actions with the settings' shortcuts shown beside them, the
// settings and quit.
MenuModel build_tray_menu(const Settings& settings);

// The menu bar: "Velamark", "Modifica" and "Finestra"; its one custom item is "app_settings".
MenuModel build_app_menu();

// Runs a clicked item: quit, the three actions, or the settings window; other ids do nothing.
void handle_menu_id(App& app, std::string_view id);

// The tray icon's handler passes every id on; the menu bar's handler only "app_" ids.
void on_tray_menu_event(App& app, std::string_view id);
void on_app_menu_event(App& app, std::string_view id);

}  // namespace velamark
