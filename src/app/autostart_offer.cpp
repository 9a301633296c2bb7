/*
 * Makes the one-time offer to launch at login, recording in the settings that it was made.
 */
#include "app/autostart_offer.hpp"

#include "app/app_state.hpp"
#include "app/settings_file.hpp"

namespace velamark {

void offer_autostart_once(Guarded<Settings>& settings, const std::filesystem::path& settings_path,
                          LoginItem& login_item) {
  auto locked = settings.lock();
  if (locked->autostart_offered)
    return;
  (void)login_item.set_enabled(true);
  locked->autostart_offered = true;
  (void)write_settings_file(*locked, settings_path);
}

void offer_autostart_once(AppState& state) {
  // With no login item handle, nothing is offered and the flag stays unset, so a later sign-in
  // tries again.
  if (state.login_item_handle == nullptr)
    return;
  offer_autostart_once(state.settings, state.settings_path, *state.login_item_handle);
}

}  // namespace velamark
