/*
 * Reads and writes the settings record as JSON. read_settings_text refuses a leading byte-order
 * mark, malformed JSON, a non-object or a repeated top-level key, and then read_settings_value
 * fills a default record field by field, skipping unknown keys and failing on the first value of
 * the wrong type. The compact and pretty writers share for_each_entry, so both emit the keys in
 * kFieldNames order; settings_to_json builds an equivalent Json object instead.
 */
#include "app/settings_json.hpp"

#include <array>
#include <limits>
#include <set>

#include "core/json_writer.hpp"

namespace velamark {

namespace {

// settings_field_id turns a position in this array into a SettingsField, so this order must match
// that enumeration's; reordering it would make keys fill the wrong fields.
constexpr std::array<std::string_view, 9> kFieldNames = {
    "version",      "domain",    "shortcut_protect",  "shortcut_restore",    "shortcut_screenshot",
    "show_in_dock", "onboarded", "autostart_offered", "permission_requested"};

SettingsReading read_failure(std::string reason) {
  return SettingsReading{std::nullopt, std::move(reason)};
}

std::string type_error(std::string_view key, std::string_view expected) {
  std::string text = "invalid value for field `";
  text += key;
  text += "` of struct Settings: expected ";
  text += expected;
  return text;
}

// One entry of the record in either written form, without the separators around it.
template <typename Emit>
void for_each_entry(const Settings& s, Emit&& emit) {
  // Strings are escaped through append_json_string; numbers and flags are written bare.
  auto quoted = [](std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
  };
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  emit(kFieldNames[0], std::to_string(s.version));
  emit(kFieldNames[1], quoted(s.domain));
  emit(kFieldNames[2], quoted(s.shortcut_protect));
  emit(kFieldNames[3], quoted(s.shortcut_restore));
  emit(kFieldNames[4], quoted(s.shortcut_screenshot));
  emit(kFieldNames[5], flag(s.show_in_dock));
  emit(kFieldNames[6], flag(s.onboarded));
  emit(kFieldNames[7], flag(s.autostart_offered));
  emit(kFieldNames[8], flag(s.permission_requested));
}

}  // namespace

std::optional<SettingsField> settings_field_id(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key)
      return static_cast<SettingsField>(i);
  }
  return std::nullopt;
}

SettingsReading read_settings_value(const Json& value) {
  if (!value.is_object())
    return read_failure("invalid type: expected struct Settings");

  Settings settings = default_settings();
  // A record read from {"domain":"hr_payroll"} therefore has version 0, and start-up migrates it.
  settings.version = 0;  // a record without a version predates versioning
  for (const auto& [key, item] : value.items()) {
    auto field = settings_field_id(key);
    // Unknown keys are ignored, so a file with an extra key still reads; a field that is absent
    // keeps its default.
    if (!field)
      continue;
    switch (*field) {
      case SettingsField::version:
        // Only a plain decimal integer: nlohmann keeps a signed ("-0", "-1"), fractional or
        // exponent form in another number type.
        if (!item.is_number_unsigned() ||
            item.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
          return read_failure(type_error(key, "an unsigned 32-bit integer"));
        settings.version = static_cast<std::uint32_t>(item.get<std::uint64_t>());
        break;
      case SettingsField::domain:
      case SettingsField::shortcut_protect:
      case SettingsField::shortcut_restore:
      case SettingsField::shortcut_screenshot: {
        if (!item.is_string())
          return read_failure(type_error(key, "a string"));
        // The text is not checked here; unknown domains or bad shortcuts are left for
        // validate_settings.
        std::string text = item.get<std::string>();
        if (*field == SettingsField::domain)
          settings.domain = std::move(text);
        else if (*field == SettingsField::shortcut_protect)
          settings.shortcut_protect = std::move(text);
        else if (*field == SettingsField::shortcut_restore)
          settings.shortcut_restore = std::move(text);
        else
          settings.shortcut_screenshot = std::move(text);
        break;
      }
      case SettingsField::show_in_dock:
      case SettingsField::onboarded:
      case SettingsField::autostart_offered:
      case SettingsField::permission_requested: {
        if (!item.is_boolean())
          return read_failure(type_error(key, "a boolean"));
        bool flag = item.get<bool>();
        if (*field == SettingsField::show_in_dock)
          settings.show_in_dock = flag;
        else if (*field == SettingsField::onboarded)
          settings.onboarded = flag;
        else if (*field == SettingsField::autostart_offered)
          settings.autostart_offered = flag;
        else
          settings.permission_requested = flag;
        break;
      }
    }
  }
  return SettingsReading{std::move(settings), {}};
}

SettingsReading read_settings_text(std::string_view text) {
  // nlohmann skips a byte-order mark; settings.json allows only white space before the value.
  if (text.starts_with("\xEF\xBB\xBF"))
    return read_failure("expected struct Settings: unexpected text before the value");

  // Keys of the top-level object only: whatever an unknown key holds is skipped unread.
  std::set<std::string> top_level_keys;
  std::string repeated;
  // Returning true keeps every value. Only keys at depth 1 are tracked, and only the first repeat
  // is remembered: {"domain":"a","domain":"b"} fails with "duplicate field `domain`", while
  // repeats inside a nested object pass.
  Json parsed = Json::parse(
      text.begin(), text.end(),
      [&](int depth, Json::parse_event_t event, Json& parsed_value) {
        if (event == Json::parse_event_t::key && depth == 1 && repeated.empty() &&
            !top_level_keys.insert(parsed_value.get<std::string>()).second)
          repeated = parsed_value.get<std::string>();
        return true;
      },
      /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  if (parsed.is_discarded())
    return read_failure("expected struct Settings: malformed JSON");
  if (!parsed.is_object())
    return read_failure("invalid type: expected struct Settings");
  // Checked after the type, so a top-level array is reported as the wrong type.
  if (!repeated.empty())
    return read_failure("duplicate field `" + repeated + "` in struct Settings");
  return read_settings_value(parsed);
}

// Compact form with no white space, such as {"version":2,"domain":"..."}.
void serialize_settings(std::string& out, const Settings& settings) {
  out += '{';
  bool first = true;
  for_each_entry(settings, [&](std::string_view key, const std::string& value) {
    if (!first)
      out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    out += value;
  });
  out += '}';
}

std::string serialize_settings(const Settings& settings) {
  std::string out;
  serialize_settings(out, settings);
  return out;
}

// Keys are written one by one here rather than through kFieldNames, so a renamed or added field
// must be changed here as well.
Json settings_to_json(const Settings& settings) {
  Json out = Json::object();
  out["version"] = settings.version;
  out["domain"] = settings.domain;
  out["shortcut_protect"] = settings.shortcut_protect;
  out["shortcut_restore"] = settings.shortcut_restore;
  out["shortcut_screenshot"] = settings.shortcut_screenshot;
  out["show_in_dock"] = settings.show_in_dock;
  out["onboarded"] = settings.onboarded;
  out["autostart_offered"] = settings.autostart_offered;
  out["permission_requested"] = settings.permission_requested;
  return out;
}

// Two-space indent, ": " after each key, and no newline after the closing brace.
std::string settings_to_pretty_json(const Settings& settings) {
  std::string out = "{\n";
  bool first = true;
  for_each_entry(settings, [&](std::string_view key, const std::string& value) {
    if (!first)
      out += ",\n";
    first = false;
    out += "  ";
    append_json_string(out, key);
    out += ": ";
    out += value;
  });
  out += "\n}";
  return out;
}

}  // namespace velamark
