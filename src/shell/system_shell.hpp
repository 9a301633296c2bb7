#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace velamark {

// What the system shell needs to know about the application. The program fills it from its
// configuration (`shell_config_of`, app/shell_config.hpp).
struct SystemShellConfig {
  // The reverse-domain application identifier: single-instance name and folder names.
  std::string app_id;
  // The version the about panel shows.
  std::string app_version;
  // Served with every page exactly as given, the page script's hash included.
  std::string content_security_policy;
  // Whether the page of window `window` may call the shell's own command `command` (a name
  // that starts with "shell:"). Unset: no page may call any.
  std::function<bool(std::string_view window, std::string_view command)> shell_command_granted;
  // The page helper program (velamark-web); when empty it is looked for beside the executable,
  // then in the installed library folder.
  std::filesystem::path web_helper;
  // How long the pages (and the web processes) stay once no window is on screen.
  std::chrono::milliseconds page_release_delay = std::chrono::minutes(1);
};

// Whether the desktop the program needs is there: on Linux an X11 display that opens (DISPLAY).
// It is opened here, once, for the shell to use; call it before `make_system_shell`'s `run`.
bool system_display_available();

// The one system implementation of the shell (GTK, WebKitGTK, D-Bus and X11 on Linux),
// defined by the platform layer and linked into the program. Call on the main thread before
// anything else of the shell; the display is opened by `system_display_available`, else by `run`.
std::unique_ptr<Shell> make_system_shell(const SystemShellConfig& config);

}  // namespace velamark
