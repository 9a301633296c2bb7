#include "app/settings_file.hpp"

#include <system_error>

#include "app/settings_json.hpp"
#include "core/private_file.hpp"
#include "core/read_file.hpp"

namespace velamark {

Status write_settings_file(const Settings& settings, const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
      return AppError(ErrorCode::storage);
  }
  // Replaced in one step: a crash or a full disk midway never leaves a cut file that the next
  // start would read as no settings at all.
  if (replace_private_file(path, settings_to_pretty_json(settings)))
    return AppError(ErrorCode::storage);
  return ok_status();
}

std::optional<Settings> read_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path, kSettingsFileReadLimit);
  if (!text)
    return std::nullopt;
  auto reading = read_settings_text(*text);
  return std::move(reading.settings);
}

StartupSettings load_startup_settings(const std::filesystem::path& path) {
  StartupSettings out;
  out.settings = read_settings_file(path).value_or(default_settings());
  if (out.settings.version < kCurrentSettingsVersion) {
    std::error_code error;
    bool file_exists = std::filesystem::exists(path, error) && !error;
    auto migration = migrate_settings(out.settings, file_exists);
    out.migrated = migration.migrated;
    out.pre_version_2 = migration.pre_version_2;
  }
  if (!validate_settings(out.settings).ok())
    out.settings = default_settings();
  return out;
}

}  // namespace velamark
