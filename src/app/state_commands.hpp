#pragma once

#include "core/json.hpp"

namespace velamark {

class App;
class CommandTable;
struct AppState;

// Everything the settings page shows, keys in the order auth, settings, defaults, migrated,
// launch_at_login, version, domains, base_url, platform, contexts, permissions. Never fails:
// an unreadable account reads as nobody signed in, an unreadable login item as off.
Json state_view(AppState& state);

// get_state, save_settings, set_launch_at_login, restart_app, show_permissions, set_title,
// run_action and finish_onboarding.
void register_state_commands(CommandTable& table);

}  // namespace velamark
