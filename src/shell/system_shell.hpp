#pragma once

#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace velamark {

// The page policy before the shell adds the page script's hash. The bridge's channel origins
// that close it ("ipc:" and "http://velamark.test") are placeholders that never resolve: the
// bridge does not use the network at all, so no connection is open to the pages.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://velamark.test";

// What the system shell needs to know about the application.
struct SystemShellConfig {
  // The reverse-domain application identifier: single-instance name and folder names.
  std::string app_id = "it.velamark.desktopapp";
  // Served with every page, extended by the page script's hash.
  std::string content_security_policy = std::string(kPageContentSecurityPolicy);
};

// The one system implementation of the shell (GTK, WebKitGTK, AppIndicator and X11 on Linux),
// defined by the platform layer and linked into the program. Call on the main thread before
// anything else of the shell; the display is opened by `run`.
std::unique_ptr<Shell> make_system_shell(const SystemShellConfig& config);

}  // namespace velamark
