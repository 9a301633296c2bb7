#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velamark {

// The format version that this build writes; older files are migrated at start.
inline constexpr std::uint32_t kCurrentSettingsVersion = 2;

// The document domains the service knows, in the order the settings page lists them.
inline constexpr std::array<std::string_view, 7> kDomainIds = {
    "generic_professional",  "contract_analysis", "hr_payroll", "tax_accounting",
    "real_estate_insurance", "fine_appeal",       "condominio"};

inline constexpr std::string_view kDefaultShortcutProtect = "CommandOrControl+Control+Alt+P";
inline constexpr std::string_view kDefaultShortcutRestore = "CommandOrControl+Control+Alt+R";
inline constexpr std::string_view kDefaultShortcutScreenshot = "CommandOrControl+Control+Alt+S";

// Shortcuts that files before version 2 had as defaults; they clash with common applications,
// so a user who never changed them gets the current defaults.
inline constexpr std::string_view kOldShortcutProtect = "CommandOrControl+Shift+P";
inline constexpr std::string_view kOldShortcutRestore = "CommandOrControl+Shift+R";
inline constexpr std::string_view kOldShortcutScreenshot = "CommandOrControl+Shift+S";

// The user's settings, as kept in memory and in settings.json. Declaration order is the order
// of the keys in every JSON form.
struct Settings {
  std::uint32_t version = kCurrentSettingsVersion;
  std::string domain = "generic_professional";
  std::string shortcut_protect = std::string(kDefaultShortcutProtect);
  std::string shortcut_restore = std::string(kDefaultShortcutRestore);
  std::string shortcut_screenshot = std::string(kDefaultShortcutScreenshot);
  bool show_in_dock = false;
  bool onboarded = false;
  bool autostart_offered = false;
  bool permission_requested = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

// The three shortcut keys in the order they are registered and validated.
struct ShortcutField {
  std::string_view key;
  std::string Settings::*member;
};
inline constexpr std::array<ShortcutField, 3> kShortcutFields = {{
    {"shortcut_protect", &Settings::shortcut_protect},
    {"shortcut_restore", &Settings::shortcut_restore},
    {"shortcut_screenshot", &Settings::shortcut_screenshot},
}};

// Checks a record before it is stored or used. The first failure is returned as
// invalid_settings with the detail "domain", or "<reason>:<shortcut key>" where the reason is
// invalid, no_modifier or duplicate.
Status validate_settings(const Settings& settings);

// What the start-up migration did.
struct SettingsMigration {
  bool migrated = false;       // the three old default shortcuts were replaced
  bool pre_version_2 = false;  // a settings file written before version 2 exists
};

// Brings a record below version 2 up to date: sets the version, and when all three shortcuts
// still name the old defaults replaces them with the current ones. `file_exists` says whether
// settings.json exists at this moment. A record at version 2 or above is left alone.
SettingsMigration migrate_settings(Settings& settings, bool file_exists);

}  // namespace velamark
