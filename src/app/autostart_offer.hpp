#pragma once

#include <filesystem>

#include "app/guarded.hpp"
#include "app/login_item.hpp"
#include "app/settings.hpp"

namespace velamark {

struct AppState;

// Turns launch at login on once, after the user's first successful sign-in of either kind:
// when the settings say it was not offered yet, enables the login item, marks it offered (even
// when enabling failed) and writes settings.json. Every failure is dropped. The settings lock is
// held across the login item call and the file write.
void offer_autostart_once(Guarded<Settings>& settings, const std::filesystem::path& settings_path,
                          LoginItem& login_item);
void offer_autostart_once(AppState& state);

}  // namespace velamark
