#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/login_item.hpp"
#include "core/result.hpp"

namespace velamark {

// How the item is registered. The desktop's own autostart entry stands where a system login
// service exists; the per-user launch agent is the fallback when none does.
enum class LoginItemMode { system_service, launch_agent };

// What the login item needs to know about the system; the defaults read the real one.
struct LoginItemEnvironment {
  std::function<std::optional<std::filesystem::path>()> home;         // the user's home folder
  std::function<std::optional<std::filesystem::path>()> config_home;  // XDG configuration home
  std::function<std::optional<std::filesystem::path>()> executable;   // the running program
  // The real system; the running program's path is taken when this is called, at start.
  static LoginItemEnvironment system();
};

// The configuration built afresh for every operation.
struct LoginItemConfig {
  std::string app_name;
  std::string executable;  // as text; bytes that are not UTF-8 replaced by U+FFFD
  LoginItemMode mode = LoginItemMode::system_service;
  std::filesystem::path file;  // the autostart entry or the launch-agent file
};

// The launch-agent property list that starts `executable` at login.
std::string launch_agent_plist(std::string_view app_name, std::string_view executable);
// The autostart desktop entry; fails when the path cannot be written into an Exec line.
Result<std::string> autostart_desktop_entry(std::string_view app_name, std::string_view executable);
// Whether an autostart entry's text says it is enabled (not Hidden, not switched off).
bool autostart_entry_enabled(std::string_view text);

Result<LoginItemConfig> login_item_config(std::string_view app_name,
                                          const LoginItemEnvironment& env);

// The launch-at-login item of this program.
class SystemLoginItem final : public LoginItem {
 public:
  explicit SystemLoginItem(std::string app_name,
                           LoginItemEnvironment env = LoginItemEnvironment::system());
  bool status() override;
  Status set_enabled(bool enabled) override;

 private:
  std::string app_name_;
  LoginItemEnvironment env_;
};

}  // namespace velamark
