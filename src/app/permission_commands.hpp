#pragma once

#include <vector>

#include "core/json.hpp"
#include "permissions/screen_permission.hpp"

namespace velamark {

class App;
class CommandTable;
struct AppState;

// The permission list for the pages, with `requested` standing for permission_requested.
std::vector<PermissionStatus> current_permissions(AppState& state, bool requested);

// Asks the system for screen-recording access and remembers that it asked: the settings flag
// permission_requested is set and settings.json written under the settings lock. A write
// failure is dropped (the flag stays set in memory).
void request_screen_recording(AppState& state);

// Opens the screen-recording pane of the system settings, the most specific address first;
// false when no address opened.
bool open_privacy_pane(App& app);

// request_permission, open_permission_settings and reset_permission.
void register_permission_commands(CommandTable& table);

}  // namespace velamark
