#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace velamark {

inline constexpr std::string_view kProductName = "Velamark";
inline constexpr std::string_view kAppVersion = "0.4.1";
// Names the configuration and data folders, the secret-store service and the autostart entry.
inline constexpr std::string_view kAppIdentifier = "it.velamark.desktopapp";
inline constexpr std::string_view kPackageName = "velamark-desktop";
inline constexpr std::string_view kPackageDescription =
    "Velamark Desktop: protect clipboard text and screenshots with global shortcuts";

// The origin that closes the policy's connect-src beside "ipc:". The bridge speaks through the
// web view's message handler and opens no connection, so this origin never resolves.
inline constexpr std::string_view kBridgeHttpOrigin = "http://velamark.test";
// The pages' content security policy as configured (113 characters).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://velamark.test";

// The policy as served: the configured one with the page script's hash allowed.
std::string served_content_security_policy();

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The shell's own commands a page may call; the program's 23 commands are open to every page.
struct WindowGrant {
  std::array<std::string_view, 3> windows;
  std::array<std::string_view, 1> shell_commands;
};

// The fixed description of the application that the shell needs before it starts.
struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view version_text = kAppVersion;
  SemanticVersion version;
  std::string_view identifier = kAppIdentifier;
  std::string content_security_policy;  // as served
  WindowGrant grant;
};

// Assembles the configuration; a version text that does not parse stops the process.
AppContext build_app_context();

// Whether the page of `window` may call the shell's own command `command`.
bool shell_command_granted(const WindowGrant& grant, std::string_view window,
                           std::string_view command);

// The content type of an asset key, by its extension.
std::string_view content_type_for_key(std::string_view key);

}  // namespace velamark
