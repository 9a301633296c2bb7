/*
 * Tests the in-memory settings record: its defaults, reading from text or from a parsed Json
 * value, validation, and migration of old shortcuts. Reading is strict about JSON shape, types and
 * repeated keys, skips unknown keys, and does not validate values. Validation checks the domain
 * and then the three shortcuts, returning the detail of the first rule that fails. Migration
 * raises any version below 2 to 2, but rewrites the shortcuts only when all three still mean the
 * old defaults. Table rows carry a name that is streamed into every assertion, so a failing row
 * can be identified.
 */
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/settings_json.hpp"

namespace velamark {
namespace {

TEST(Settings, DefaultsAreTheDocumentedValues) {
  Settings s = default_settings();
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.domain, "generic_professional");
  EXPECT_EQ(s.shortcut_protect, "CommandOrControl+Control+Alt+P");
  EXPECT_EQ(s.shortcut_restore, "CommandOrControl+Control+Alt+R");
  EXPECT_EQ(s.shortcut_screenshot, "CommandOrControl+Control+Alt+S");
  // All four flags start false.
  EXPECT_FALSE(s.show_in_dock || s.onboarded || s.autostart_offered || s.permission_requested);
  // The defaults must pass validation themselves.
  EXPECT_TRUE(validate_settings(s).ok());
}

// ---- reading ----

TEST(SettingsReading, FullRecordSurroundedByWhiteSpace) {
  // Space, tab, CR and LF are accepted before and after the object.
  auto read = read_settings_text(
      " \t\r\n{\"version\":2,\"domain\":\"hr_payroll\",\"shortcut_protect\":\"Ctrl+Alt+1\","
      "\"shortcut_restore\":\"Ctrl+Alt+2\",\"shortcut_screenshot\":\"Ctrl+Alt+3\","
      "\"show_in_dock\":true,\"onboarded\":true,\"autostart_offered\":false,"
      "\"permission_requested\":true}\n\r\t ");
  ASSERT_TRUE(read.ok()) << read.error;
  // The aggregate follows field order: version, domain, protect, restore, screenshot, then
  // show_in_dock, onboarded, autostart_offered and permission_requested.
  Settings expected{2,    "hr_payroll", "Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3",
                    true, true,         false,        true};
  EXPECT_EQ(*read.settings, expected);
}

TEST(SettingsReading, MissingKeysTakeDefaultsButVersionIsZero) {
  auto read = read_settings_text(R"({"onboarded": true})");
  ASSERT_TRUE(read.ok()) << read.error;
  Settings expected = default_settings();
  // Every other missing key takes its default, but a missing version reads as 0, not as the
  // default 2; this is what marks a file written before version 2.
  expected.version = 0;
  expected.onboarded = true;
  EXPECT_EQ(*read.settings, expected);

  auto empty = read_settings_text("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.settings->version, 0u);
}

TEST(SettingsReading, UnknownKeysAreSkippedWhateverTheyHold) {
  // An unknown key may hold any JSON value, even an object with repeated inner keys. Keys are
  // matched exactly, so "Domain" and "version " (with a trailing space) are both unknown.
  for (const char* extra :
       {R"("theme": "dark")", R"("theme": null)", R"("theme": [1, {"a": {}}])",
        R"("theme": {"x": 1, "x": 2})", R"("Domain": 5)", R"("version ": "x")"}) {
    std::string text = std::string(R"({"version": 2, )") + extra + R"(, "domain": "fine_appeal"})";
    auto read = read_settings_text(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error;
    EXPECT_EQ(read.settings->domain, "fine_appeal");
    EXPECT_EQ(read.settings->version, 2u);
  }
}

TEST(SettingsReading, VersionIsAPlainUnsigned32BitInteger) {
  const std::pair<const char*, std::uint32_t> good[] = {
      {"0", 0}, {"3", 3}, {"4294967295", 4294967295u}};
  for (auto [literal, value] : good) {
    auto read = read_settings_text(std::string(R"({"version":)") + literal + "}");
    ASSERT_TRUE(read.ok()) << literal;
    EXPECT_EQ(read.settings->version, value);
  }
  // Rejected are fractions, negative numbers (including -0), exponents even when the value is
  // whole, 2^32 and larger, and every non-number type.
  for (const char* literal : {"1.0", "2.5", "-1", "-0", "1e2", "1E0", "4294967296",
                              "18446744073709551616", "\"2\"", "true", "null", "[2]"}) {
    auto read = read_settings_text(std::string(R"({"version":)") + literal + "}");
    EXPECT_FALSE(read.ok()) << literal;
    // Each reading error names struct Settings in its text.
    EXPECT_NE(read.error.find("struct Settings"), std::string::npos) << read.error;
  }
}

TEST(SettingsReading, AWrongTypeOrRepeatedKeyInvalidatesTheWholeRecord) {
  for (const char* text : {
           R"({"onboarded": "yes"})",
           R"({"onboarded": 1})",
           R"({"show_in_dock": null})",
           R"({"domain": null})",
           R"({"shortcut_protect": 5})",
           R"({"shortcut_restore": ["Ctrl+R"]})",
           R"({"shortcut_screenshot": {}})",
           R"({"domain": "hr_payroll", "domain": "hr_payroll"})",
           R"({"theme": 1, "theme": 1})",
           R"({"version": 2, "onboarded": true, "version": 2})",
       }) {
    auto read = read_settings_text(text);
    EXPECT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error.find("struct Settings"), std::string::npos) << read.error;
  }
}

TEST(SettingsReading, OnlyOneObjectAndWhiteSpaceMakeARecord) {
  for (const char* text :
       {"", "  ", "[]", "null", "\"{}\"", "2", "{} {}", "{}x", "{},", "\xEF\xBB\xBF{}", "\f{}",
        "{\"domain\": \"a\"", "{'domain': 'a'}", "{\"domain\": \"\xC3\"}"}) {
    EXPECT_FALSE(read_settings_text(text).ok()) << text;
  }
}

TEST(SettingsReading, ParsedValueFollowsTheSameRules) {
  // The parsed-value entry point skips unknown keys and defaults a missing version to 0, just as
  // the text reader does.
  auto read = read_settings_value(Json::parse(R"({"domain":"condominio","x":null})"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.settings->domain, "condominio");
  EXPECT_EQ(read.settings->version, 0u);
  EXPECT_FALSE(read_settings_value(Json::parse(R"({"version":-1})")).ok());
  // A JSON string in place of an object fails.
  EXPECT_FALSE(read_settings_value(Json::parse(R"("settings")")).ok());
}

TEST(SettingsReading, ValuesAreNotValidatedWhileReading) {
  auto read = read_settings_text(R"({"domain":"GENERIC","shortcut_protect":"??"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.settings->domain, "GENERIC");
  EXPECT_EQ(read.settings->shortcut_protect, "??");
}

// ---- validation ----

struct ValidationCase {
  const char* name;
  const char* domain;
  const char* protect;
  const char* restore;
  const char* screenshot;
  const char* detail;  // nullptr: valid
};

TEST(ValidateSettings, FirstFailingRuleGivesItsDetail) {
  // Rows show the order of the checks: the domain comes before any shortcut, and among shortcuts
  // the first failing field in the order protect, restore, screenshot wins. Duplicates are
  // compared by meaning, so "Alt+Control+p" equals "Ctrl+Alt+P" and "Cmd+P" equals "Super+P", and
  // the later field is the one reported. Shift alone is not a modifier, but Shift+Alt is.
  const ValidationCase cases[] = {
      {"defaults", "generic_professional", "CommandOrControl+Control+Alt+P",
       "CommandOrControl+Control+Alt+R", "CommandOrControl+Control+Alt+S", nullptr},
      {"every domain id", "condominio", "Ctrl+1", "Ctrl+2", "Ctrl+3", nullptr},
      {"shift with another modifier", "fine_appeal", "Shift+Alt+P", "Ctrl+R", "Super+S", nullptr},
      {"domain in capitals, before a bad shortcut", "GENERIC_PROFESSIONAL", "??", "Ctrl+R",
       "Ctrl+S", "domain"},
      {"empty domain", "", "Ctrl+P", "Ctrl+R", "Ctrl+S", "domain"},
      {"shift alone", "hr_payroll", "Shift+P", "Ctrl+R", "Ctrl+S", "no_modifier:shortcut_protect"},
      {"key alone", "hr_payroll", "Ctrl+P", "R", "Ctrl+S", "no_modifier:shortcut_restore"},
      {"restore equals protect", "hr_payroll", "Ctrl+Alt+P", "Alt+Control+p", "Ctrl+S",
       "duplicate:shortcut_restore"},
      {"screenshot equals protect", "hr_payroll", "Cmd+P", "Ctrl+R", "Super+P",
       "duplicate:shortcut_screenshot"},
      {"screenshot equals restore", "hr_payroll", "Cmd+P", "Ctrl+R", "Control+R",
       "duplicate:shortcut_screenshot"},
      {"unparsable before later faults", "hr_payroll", "Ctrl+P", "Ctrl+Nope", "S",
       "invalid:shortcut_restore"},
      {"unparsable screenshot", "hr_payroll", "Ctrl+P", "Ctrl+R", "",
       "invalid:shortcut_screenshot"},
      {"no modifier before a later duplicate", "hr_payroll", "P", "Ctrl+R", "Ctrl+R",
       "no_modifier:shortcut_protect"},
      {"F25 is not a key", "hr_payroll", "Ctrl+F25", "Ctrl+R", "Ctrl+S",
       "invalid:shortcut_protect"},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.domain = c.domain;
    s.shortcut_protect = c.protect;
    s.shortcut_restore = c.restore;
    s.shortcut_screenshot = c.screenshot;
    auto status = validate_settings(s);
    if (!c.detail) {
      EXPECT_TRUE(status.ok()) << c.name;
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.name;
    // The detail is either "domain" or a rule and a field name joined by a colon, as in
    // "duplicate:shortcut_restore".
    EXPECT_EQ(status.error(), AppError(ErrorCode::invalid_settings, c.detail)) << c.name;
  }
}

TEST(ValidateSettings, EveryDomainIdIsAcceptedAndNothingElse) {
  Settings s = default_settings();
  // Every id in kDomainIds must pass validation.
  for (auto id : kDomainIds) {
    s.domain = std::string(id);
    EXPECT_TRUE(validate_settings(s).ok()) << id;
  }
  // A trailing space, a capital letter or an unknown id each fails validation.
  for (const char* bad : {"generic_professional ", "Condominio", "other"}) {
    s.domain = bad;
    EXPECT_FALSE(validate_settings(s).ok()) << bad;
  }
}

TEST(ValidateSettings, VersionAndFlagsAreNotChecked) {
  Settings s = default_settings();
  s.version = 0;
  // A version of 0 and all four flags set still pass, because validation only looks at the domain
  // and the shortcuts.
  s.show_in_dock = s.onboarded = s.autostart_offered = s.permission_requested = true;
  EXPECT_TRUE(validate_settings(s).ok());
}

// ---- migration ----

struct MigrationCase {
  const char* name;
  std::uint32_t version;
  const char* protect;
  const char* restore;
  const char* screenshot;
  // Tells migrate_settings whether a settings file existed on disk.
  bool file_exists;
  bool expect_migrated;
  bool expect_pre_v2;
};

TEST(MigrateSettings, ReplacesTheOldDefaultsOnlyWhenAllThreeRemain) {
  // Differently written shortcuts that mean the old defaults still migrate. Without a file the
  // record migrates but is not pre-version-2. One changed or unparsable shortcut blocks migration,
  // and shortcuts that already hold the current defaults are left as they are.
  const MigrationCase cases[] = {
      {"old defaults", 1, "CommandOrControl+Shift+P", "CommandOrControl+Shift+R",
       "CommandOrControl+Shift+S", true, true, true},
      {"old defaults written otherwise", 0, "Shift+Cmd+p", "super+shift+R", "Meta+Shift+S", true,
       true, true},
      {"no file yet", 0, "CommandOrControl+Shift+P", "CommandOrControl+Shift+R",
       "CommandOrControl+Shift+S", false, true, false},
      {"protect changed by the user", 1, "Ctrl+Alt+P", "CommandOrControl+Shift+R",
       "CommandOrControl+Shift+S", true, false, true},
      {"screenshot unparsable", 1, "CommandOrControl+Shift+P", "CommandOrControl+Shift+R", "??",
       true, false, true},
      {"current defaults kept", 1, "CommandOrControl+Control+Alt+P",
       "CommandOrControl+Control+Alt+R", "CommandOrControl+Control+Alt+S", true, false, true},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.version = c.version;
    s.shortcut_protect = c.protect;
    s.shortcut_restore = c.restore;
    s.shortcut_screenshot = c.screenshot;
    s.onboarded = true;
    Settings before = s;
    auto outcome = migrate_settings(s, c.file_exists);
    EXPECT_EQ(outcome.migrated, c.expect_migrated) << c.name;
    EXPECT_EQ(outcome.pre_version_2, c.expect_pre_v2) << c.name;
    // Whatever the outcome, a version below 2 comes out as 2.
    EXPECT_EQ(s.version, 2u) << c.name;
    // Migration changes only the version and the shortcuts; onboarded was set before the call and
    // must still be set.
    EXPECT_TRUE(s.onboarded) << c.name;
    if (c.expect_migrated) {
      EXPECT_EQ(s.shortcut_protect, "CommandOrControl+Control+Alt+P") << c.name;
      EXPECT_EQ(s.shortcut_restore, "CommandOrControl+Control+Alt+R") << c.name;
      EXPECT_EQ(s.shortcut_screenshot, "CommandOrControl+Control+Alt+S") << c.name;
    } else {
      EXPECT_EQ(s.shortcut_protect, before.shortcut_protect) << c.name;
      EXPECT_EQ(s.shortcut_restore, before.shortcut_restore) << c.name;
      EXPECT_EQ(s.shortcut_screenshot, before.shortcut_screenshot) << c.name;
    }
  }
}

TEST(MigrateSettings, VersionTwoOrAboveIsLeftAlone) {
  // Values of 2 and above, up to the uint32 maximum, leave the record unchanged and raise neither
  // flag.
  for (std::uint32_t version : {2u, 3u, 4294967295u}) {
    Settings s = default_settings();
    s.version = version;
    s.shortcut_protect = "CommandOrControl+Shift+P";
    s.shortcut_restore = "CommandOrControl+Shift+R";
    s.shortcut_screenshot = "CommandOrControl+Shift+S";
    Settings before = s;
    auto outcome = migrate_settings(s, true);
    EXPECT_FALSE(outcome.migrated);
    EXPECT_FALSE(outcome.pre_version_2);
    EXPECT_EQ(s, before);
  }
}

}  // namespace
}  // namespace velamark
