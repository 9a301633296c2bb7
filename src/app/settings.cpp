/*
 * Checks and upgrades the user's settings. validate_settings accepts a record only when its domain
 * is a known id and each shortcut parses, passes the modifier check and differs from the shortcuts
 * before it. migrate_settings brings an older record to the current version and swaps in the new
 * default shortcuts only when all three still hold the old defaults.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/accelerator.hpp"

namespace velamark {

Settings default_settings() {
  return Settings{};
}

namespace {

// Gives details such as "duplicate:shortcut_screenshot".
AppError settings_error(std::string_view reason, std::string_view key) {
  std::string detail(reason);
  detail += ':';
  detail += key;
  return AppError(ErrorCode::invalid_settings, detail);
}

}  // namespace

Status validate_settings(const Settings& settings) {
  if (std::find(kDomainIds.begin(), kDomainIds.end(), settings.domain) == kDomainIds.end())
    return AppError(ErrorCode::invalid_settings, "domain");

  std::vector<Accelerator> earlier;
  // Checked in kShortcutFields order and compared as parsed accelerators, so when protect and
  // restore parse alike the error is "duplicate:shortcut_restore".
  for (const auto& field : kShortcutFields) {
    auto parsed = Accelerator::parse(settings.*field.member);
    if (!parsed)
      return settings_error("invalid", field.key);
    if (!parsed->modifiers().has_non_shift())
      return settings_error("no_modifier", field.key);
    if (std::find(earlier.begin(), earlier.end(), *parsed) != earlier.end())
      return settings_error("duplicate", field.key);
    earlier.push_back(*parsed);
  }
  return ok_status();
}

SettingsMigration migrate_settings(Settings& settings, bool file_exists) {
  SettingsMigration outcome;
  if (settings.version >= kCurrentSettingsVersion)
    return outcome;
  settings.version = kCurrentSettingsVersion;
  // Set only when a file exists, so a record built from defaults with no file is not flagged.
  outcome.pre_version_2 = file_exists;

  bool all_old_defaults = same_accelerator(settings.shortcut_protect, kOldShortcutProtect) &&
                          same_accelerator(settings.shortcut_restore, kOldShortcutRestore) &&
                          same_accelerator(settings.shortcut_screenshot, kOldShortcutScreenshot);
  // All three must match: a user who changed even one shortcut keeps all of them unchanged.
  if (all_old_defaults) {
    settings.shortcut_protect = std::string(kDefaultShortcutProtect);
    settings.shortcut_restore = std::string(kDefaultShortcutRestore);
    settings.shortcut_screenshot = std::string(kDefaultShortcutScreenshot);
    outcome.migrated = true;
  }
  return outcome;
}

}  // namespace velamark
