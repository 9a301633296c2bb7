/*
 * Manages launch-at-login as a file on disk: an autostart desktop entry under the configuration
 * home, or a launch-agent property list under the home's Library folder. login_item_config works
 * out the mode and path afresh on every call from an injectable environment, preferring the
 * configuration home. It fails when no executable or no home can be resolved. status reads the
 * file back: for a launch agent its presence alone, for an autostart entry its Hidden and enabled
 * lines. set_enabled writes the file or removes it.
 */
#include "app/system_login_item.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/app_config.hpp"
#include "core/utf8.hpp"
#include "files/desktop_exec.hpp"

namespace velamark {

namespace {

namespace fs = std::filesystem;

AppError login_item_error() {
  return AppError(ErrorCode::storage, "login_item");
}

// Only absolute values count; an unset or relative variable reads as absent.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;
  return fs::path(value);
}

// The four characters that could end an element or start an entity, "&" first.
std::string xml_escape(std::string_view text) {
  std::string out;
  // For example, a<b&"c" becomes a&lt;b&amp;&quot;c&quot;, while an apostrophe passes through
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The stream's state after close reports whether opening, writing and flushing all succeeded; the
// file is truncated and written in place.
bool write_whole_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

LoginItemEnvironment LoginItemEnvironment::system() {
  LoginItemEnvironment env;
  env.home = [] { return env_path("HOME"); };
  // XDG_CONFIG_HOME wins; otherwise HOME/.config is used, so with a home set this never falls
  // through to the launch agent.
  env.config_home = []() -> std::optional<fs::path> {
    if (auto config = env_path("XDG_CONFIG_HOME"))
      return config;
    if (auto home = env_path("HOME"))
      return *home / ".config";
    return std::nullopt;
  };
  // Resolved once, when the environment is made at start: after an upgrade replaces the
  // binary, /proc/self/exe names the old file with " (deleted)" appended, while the path the
  // program was started from holds the new one.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> resolved;
  // An unreadable link leaves the executable absent, and every later login_item_config call then
  // fails.
  if (!ec)
    resolved = std::move(exe);
  // The lambda captures the resolved path by value, so every later call returns the path from
  // start.
  env.executable = [resolved] { return resolved; };
  return env;
}

// Label carries the app name and ProgramArguments the executable alone, both escaped; RunAtLoad
// makes the agent start the program when it is loaded.
std::string launch_agent_plist(std::string_view app_name, std::string_view executable) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "  <dict>\n";
  out += "  <key>Label</key>\n";
  out += "  <string>" + xml_escape(app_name) + "</string>\n";
  out += "  <key>AssociatedBundleIdentifiers</key>\n";
  out += "  <array></array>\n";
  out += "  <key>ProgramArguments</key>\n";
  out += "  <array><string>" + xml_escape(executable) + "</string></array>\n";
  out += "  <key>RunAtLoad</key>\n";
  out += "  <true/>\n";
  out += "  </dict>\n";
  out += "</plist>";
  return out;
}

Result<std::string> autostart_desktop_entry(std::string_view app_name,
                                            std::string_view executable) {
  const auto exec = desktop_exec_argument(executable);
  if (!exec)
    return login_item_error();  // a control character (a line break would end the line)
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=" + std::string(app_name) + "\n";
  out += "Exec=" + *exec + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

// Only lines inside the [Desktop Entry] group count, and any other group header switches matching
// off until that header appears again. The result starts enabled, so an entry with neither key is
// on. A single switch-off line anywhere in the group wins: X-GNOME-Autostart-enabled=false
// followed by X-GNOME-Autostart-enabled=true stays off.
bool autostart_entry_enabled(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  bool in_entry = false;
  bool enabled = true;
  while (std::getline(lines, line)) {
    // Dropping a trailing carriage return lets the exact comparisons below match in CRLF files
    // too.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry)
      continue;
    // Lines are compared whole, so a key counts only when written exactly in this form.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
      enabled = false;
  }
  return enabled;
}

Result<LoginItemConfig> login_item_config(std::string_view app_name,
                                          const LoginItemEnvironment& env) {
  // Without an executable there is nothing to register.
  const auto exe = env.executable ? env.executable() : std::nullopt;
  if (!exe)
    return login_item_error();
  LoginItemConfig config;
  config.app_name = std::string(app_name);
  config.executable = utf8_lossy(exe->native());
  // The configuration home takes precedence. The autostart entry is named after the app
  // identifier, while the launch agent below is named after app_name.
  if (auto config_home = env.config_home ? env.config_home() : std::nullopt) {
    config.mode = LoginItemMode::system_service;
    config.file = *config_home / "autostart" / (std::string(kAppIdentifier) + ".desktop");
    return config;
  }
  if (auto home = env.home ? env.home() : std::nullopt) {
    config.mode = LoginItemMode::launch_agent;
    config.file = *home / "Library" / "LaunchAgents" / (std::string(app_name) + ".plist");
    return config;
  }
  return login_item_error();
}

SystemLoginItem::SystemLoginItem(std::string app_name, LoginItemEnvironment env)
    : app_name_(std::move(app_name)), env_(std::move(env)) {}

// Any configuration failure reads as off.
bool SystemLoginItem::status() {
  auto config = login_item_config(app_name_, env_);
  if (!config.ok())
    return false;
  std::error_code ec;
  if (config->mode == LoginItemMode::launch_agent)
    return fs::symlink_status(config->file, ec).type() != fs::file_type::not_found && !ec;
  std::ifstream in(config->file, std::ios::binary);
  if (!in)
    return false;
  std::stringstream text;
  text << in.rdbuf();
  return autostart_entry_enabled(text.str());
}

Status SystemLoginItem::set_enabled(bool enabled) {
  VELAMARK_ASSIGN_OR_RETURN(LoginItemConfig config, login_item_config(app_name_, env_));
  std::error_code ec;
  if (enabled) {
    // Enabling requires the executable text to be an absolute path that exists right now; the same
    // text is what goes into the file.
    if (config.executable.empty() || config.executable.front() != '/' ||
        !fs::exists(fs::path(config.executable), ec))
      return login_item_error();
    // Creating a folder that already exists is not an error.
    fs::create_directories(config.file.parent_path(), ec);
    if (ec)
      return login_item_error();
    std::string content;
    if (config.mode == LoginItemMode::launch_agent) {
      content = launch_agent_plist(config.app_name, config.executable);
    } else {
      VELAMARK_ASSIGN_OR_RETURN(content,
                                autostart_desktop_entry(config.app_name, config.executable));
    }
    if (!write_whole_file(config.file, content))
      return login_item_error();
    return ok_status();
  }
  // Presence is judged without following links, the same way status does it.
  const bool present = fs::symlink_status(config.file, ec).type() != fs::file_type::not_found;
  if (!present) {
    // A launch agent that is not there is already off; the system service refuses to
    // unregister what it never registered.
    if (config.mode == LoginItemMode::launch_agent)
      return ok_status();
    return login_item_error();
  }
  // remove returns false when nothing was removed; that and an error both fail.
  if (!fs::remove(config.file, ec) || ec)
    return login_item_error();
  return ok_status();
}

}  // namespace velamark
