#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/settings.hpp"
#include "core/result.hpp"

namespace velamark {

// The settings file's name in the per-application configuration folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

// Writes `settings` to `path` in the pretty form, replacing the file in one step through a
// private sibling ("settings.tmp") renamed over it: missing parent folders are created, a new
// file gets the bits 0600 and an existing one keeps its bits; a link at `path` is not written
// through. Any failure is storage with no detail, and leaves the file as it was.
Status write_settings_file(const Settings& settings, const std::filesystem::path& path);

// The most of settings.json that is read: the file the program writes takes under 400 bytes.
inline constexpr std::uint64_t kSettingsFileReadLimit = 1024 * 1024;

// The record in the file at `path`, or none when the file is missing, unreadable, larger than
// kSettingsFileReadLimit, not a regular file or not a valid record. Not validated.
std::optional<Settings> read_settings_file(const std::filesystem::path& path);

// The settings that start-up puts into the application state, with what the migration did.
struct StartupSettings {
  Settings settings;
  bool migrated = false;       // the old default shortcuts were replaced
  bool pre_version_2 = false;  // settings.json predates version 2: start-up rewrites it
};

// Reads settings.json (the defaults when it is missing or invalid), migrates a record below
// version 2 and validates; a record that fails validation is replaced by the defaults, while
// the migration flags stay. Nothing is reported and nothing is written.
StartupSettings load_startup_settings(const std::filesystem::path& path);

}  // namespace velamark
