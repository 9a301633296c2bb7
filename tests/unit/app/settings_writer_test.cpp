/*
 * Pins the exact bytes of the two settings writers: the pretty form that settings_to_pretty_json
 * produces and the compact form of serialize_settings. It also checks the string escaping of both,
 * and that each form reads back through read_settings_text to the same record.
 */
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/settings_json.hpp"

namespace velamark {
namespace {

// Differs from the defaults in the domain, protect and two flags, so the expected text shows both
// changed and default values.
Settings sample() {
  Settings s = default_settings();
  s.domain = "tax_accounting";
  s.shortcut_protect = "Ctrl+Alt+1";
  s.show_in_dock = true;
  s.permission_requested = true;
  return s;
}

TEST(SettingsWriters, PrettyFormIsByteForByte) {
  // The pretty form uses a two-space indent, a ": " separator, a fixed key order and no trailing
  // newline.
  EXPECT_EQ(settings_to_pretty_json(sample()),
            "{\n"
            "  \"version\": 2,\n"
            "  \"domain\": \"tax_accounting\",\n"
            "  \"shortcut_protect\": \"Ctrl+Alt+1\",\n"
            "  \"shortcut_restore\": \"CommandOrControl+Control+Alt+R\",\n"
            "  \"shortcut_screenshot\": \"CommandOrControl+Control+Alt+S\",\n"
            "  \"show_in_dock\": true,\n"
            "  \"onboarded\": false,\n"
            "  \"autostart_offered\": false,\n"
            "  \"permission_requested\": true\n"
            "}");
}

TEST(SettingsWriters, CompactFormIsByteForByte) {
  Settings s = sample();
  s.version = 4294967295u;
  const char* expected =
      "{\"version\":4294967295,\"domain\":\"tax_accounting\",\"shortcut_protect\":\"Ctrl+Alt+1\","
      "\"shortcut_restore\":\"CommandOrControl+Control+Alt+R\","
      "\"shortcut_screenshot\":\"CommandOrControl+Control+Alt+S\",\"show_in_dock\":true,"
      "\"onboarded\":false,\"autostart_offered\":false,\"permission_requested\":true}";
  EXPECT_EQ(serialize_settings(s), expected);

  std::string built = "{\"settings\":";
  // This overload appends to an existing string, leaving the text already in it as it was.
  serialize_settings(built, s);
  EXPECT_EQ(built, std::string("{\"settings\":") + expected);
  // The value form gives the same text when a reply is assembled as a value.
  EXPECT_EQ(to_compact_json(settings_to_json(s)), expected);
}

TEST(SettingsWriters, StringsAreEscapedExactly) {
  Settings s = default_settings();
  s.domain = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA8\xE2\x8C\x98";
  std::string expected_value =
      "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA8\xE2\x8C\x98\"";
  EXPECT_NE(serialize_settings(s).find("\"domain\":" + expected_value + ","), std::string::npos)
      << serialize_settings(s);
  EXPECT_NE(settings_to_pretty_json(s).find("\"domain\": " + expected_value + ",\n"),
            std::string::npos);
  // The string is built with an explicit length of one, because a literal would end at the NUL
  // byte.
  std::string zero(1, '\0');
  s.domain = zero;
  EXPECT_NE(serialize_settings(s).find("\"domain\":\"\\u0000\""), std::string::npos);
}

TEST(SettingsWriters, BothFormsReadBackToTheSameRecord) {
  Settings s = sample();
  s.shortcut_restore = "weird \"text\"\n\xC3\xA8";
  // Both forms must parse back into the same record, even with quotes, a newline and UTF-8 in a
  // value.
  for (const std::string& text : {serialize_settings(s), settings_to_pretty_json(s)}) {
    auto read = read_settings_text(text);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(*read.settings, s);
  }
}

}  // namespace
}  // namespace velamark
