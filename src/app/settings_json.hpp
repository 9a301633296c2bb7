#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "core/json.hpp"

namespace velamark {

// The fields of `Settings`, in declaration order.
enum class SettingsField {
  version,
  domain,
  shortcut_protect,
  shortcut_restore,
  shortcut_screenshot,
  show_in_dock,
  onboarded,
  autostart_offered,
  permission_requested,
};

// The field a JSON key names (exact, case-sensitive), or none for a key to skip.
std::optional<SettingsField> settings_field_id(std::string_view key);

// The outcome of reading a record: the settings, or a reason that names the expected value
// "struct Settings" (the page-command dispatcher shows it in its argument error).
struct SettingsReading {
  std::optional<Settings> settings;
  std::string error;

  bool ok() const { return settings.has_value(); }
};

// Reads a record from JSON text, as stored in settings.json. Only blanks, tabs, line feeds and
// carriage returns may surround the object; a key given twice makes the record invalid.
// Unknown keys are skipped with whatever value they hold; a missing key takes its default,
// except `version`, which reads as 0. Nothing is validated here.
SettingsReading read_settings_text(std::string_view text);

// The same rules for a value that is already parsed (the `settings` argument of a page
// command). The caller's parser must have refused repeated keys, as a parsed value can no
// longer show them.
SettingsReading read_settings_value(const Json& value);

// The compact form for the pages: {"version":2,"domain":"…",…} with no white space.
std::string serialize_settings(const Settings& settings);
// Appends the compact form to a JSON text being built.
void serialize_settings(std::string& out, const Settings& settings);

// The same record as a JSON value, for replies assembled as values.
Json settings_to_json(const Settings& settings);

// The form of settings.json: one "  \"key\": value" line per field, no line feed at the end.
std::string settings_to_pretty_json(const Settings& settings);

}  // namespace velamark
