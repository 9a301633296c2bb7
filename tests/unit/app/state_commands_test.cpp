// get_state, save_settings, set_launch_at_login and the small window commands, driven through
// the dispatcher as a page would call them.
#include <gtest/gtest.h>

#include "app/settings_file.hpp"
#include "app/settings_json.hpp"
#include "app_fixture.hpp"
#include "auth/auth_store.hpp"
#include "auth/stored_session.hpp"
#include "command_helpers.hpp"
#include "core/clock.hpp"
#include "flows/context_store.hpp"

namespace velamark {
namespace {

using testing::AppFixture;
using testing::failure_of;
using testing::file_text;
using testing::write_text;

// An API key built from a readable prefix, sixty filler characters and a distinct tail, so the
// masked form in get_state's auth view can be checked to keep the tail.
const std::string kKey = "velamark_" + std::string(60, 'a') + "B00c";

class StateCommandsTest : public AppFixture {
 protected:
  // Both files live under the fixture's temporary folder. Tests seed them before setup() so that
  // start-up reads them.
  std::filesystem::path settings_path() { return dir / "config" / "settings.json"; }
  std::filesystem::path contexts_path() { return dir / "data" / "contexts.json"; }
  // Creates the config folder first because a fresh fixture folder has none. The assert ends the
  // calling test if the write fails.
  void write_settings(const Settings& settings) {
    std::filesystem::create_directories(settings_path().parent_path());
    ASSERT_TRUE(write_settings_file(settings, settings_path()).ok());
  }
  // Calls a command as the given window and expects it to be handled and answered successfully. It
  // returns the parsed reply, or a plain string value when the reply is not strict JSON, so the
  // caller's comparisons fail instead of reading a missing value.
  Json call_ok(const std::string& command, const std::string& args = "{}",
               const std::string& window = "settings") {
    auto call = shell.call_command(window, command, args);
    EXPECT_TRUE(call.handled) << command;
    EXPECT_TRUE(call.answer->answered && call.answer->ok) << command << " " << call.answer->json;
    auto value = parse_json_strict(call.answer->json);
    return value.ok() ? value.value() : Json("unreadable reply");
  }
  // Returns failure_of's text for a failed call. The tests show it as "code/detail" for app errors
  // and "(shell)" for arguments the shell rejects.
  std::string call_failure(const std::string& command, const std::string& args) {
    return failure_of(shell.call_command("settings", command, args));
  }
};

TEST_F(StateCommandsTest, GetStateOnAFreshInstallationHasEveryKeyInOrder) {
  ASSERT_TRUE(setup().ok());
  auto call = shell.call_command("settings", "get_state");
  ASSERT_TRUE(call.answer->ok);
  const std::string defaults = serialize_settings(default_settings());
  // The whole reply is compared as text, which also fixes the key order. Settings and defaults are
  // identical on a fresh install, and a fresh install reports no account and zero contexts.
  EXPECT_EQ(call.answer->json,
            R"({"auth":{"kind":"none"},"settings":)" + defaults + R"(,"defaults":)" + defaults +
                R"(,"migrated":false,"launch_at_login":false,"version":"0.4.1","domains":)"
                R"(["generic_professional","contract_analysis","hr_payroll","tax_accounting",)"
                R"("real_estate_insurance","fine_appeal","condominio"],)"
                R"("base_url":"https://api.velamark.eu","platform":"linux","contexts":0,)"
                R"("permissions":[{"id":"screen_recording","granted":false,"stale":false}]})");
}

TEST_F(StateCommandsTest, GetStateReportsAccountLoginItemContextsAndPermission) {
  base_url_variable = "https://svc.example.test/";
  seeded_secrets.push_back({"session_v2", serialize_stored_session(StoredSession::api_key(kKey))});
  Settings stored;
  stored.version = 1;  // with the old default shortcuts: start-up replaces them
  stored.shortcut_protect = std::string(kOldShortcutProtect);
  stored.shortcut_restore = std::string(kOldShortcutRestore);
  stored.shortcut_screenshot = std::string(kOldShortcutScreenshot);
  stored.domain = "hr_payroll";
  stored.permission_requested = true;
  write_settings(stored);
  const std::uint64_t now = unix_now();
  const ContextEntry fresh{"c1", "hr_payroll", now - 10};
  const ContextEntry older{"c2", "hr_payroll", now - 100};
  // Five seconds past the lifetime, so this entry must be expired while the other two are not.
  const ContextEntry expired{"c3", "hr_payroll", now - ContextStore::kLifetimeSeconds - 5};
  write_text(contexts_path(), encode_contexts({fresh, older, expired}));
  env.platform = "macos";  // the platform layer names the system, the command passes it on
  ASSERT_TRUE(setup().ok());
  // The login item is switched on after setup so that get_state reads true from the item itself
  // rather than from settings.
  ASSERT_TRUE(state()->login_item_handle->set_enabled(true).ok());

  Json view = call_ok("get_state");
  std::vector<std::string> keys;
  // Collects the top-level keys in order, because the page depends on the key order as well as the
  // values.
  for (const auto& item : view.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth", "settings", "defaults", "migrated",
                                            "launch_at_login", "version", "domains", "base_url",
                                            "platform", "contexts", "permissions"}));
  // The masked key keeps the prefix and the last four characters and replaces the rest with four
  // dots.
  EXPECT_EQ(to_compact_json(view["auth"]), R"({"kind":"api_key","masked":"velamark_••••B00c"})");
  EXPECT_EQ(view["settings"]["domain"], "hr_payroll");
  // The version-1 record carried the old default shortcuts; start-up replaced them with the
  // current ones and reports migrated as true.
  EXPECT_EQ(view["settings"]["shortcut_protect"], kDefaultShortcutProtect);
  EXPECT_EQ(view["migrated"], true);
  EXPECT_EQ(view["launch_at_login"], true);
  EXPECT_EQ(view["base_url"], "https://svc.example.test");
  EXPECT_EQ(view["platform"], "macos");
  // The expired context is dropped from the count and from the file.
  EXPECT_EQ(view["contexts"], 2);
  EXPECT_EQ(file_text(contexts_path()), encode_contexts({fresh, older}));
  // Asked before and still not granted: the page explains the reset.
  EXPECT_EQ(to_compact_json(view["permissions"]),
            R"([{"id":"screen_recording","granted":false,"stale":true}])");
  // Once access is granted, stale goes back to false even though permission_requested is still
  // set.
  screen_access->granted = true;
  EXPECT_EQ(to_compact_json(call_ok("get_state")["permissions"]),
            R"([{"id":"screen_recording","granted":true,"stale":false}])");
}

TEST_F(StateCommandsTest, GetStateWithEveryContextADayOldCountsNoneAndRewritesTheFile) {
  const std::uint64_t now = unix_now();
  // One entry is exactly the lifetime old and the other twice that age. The count of 0 shows that
  // an age equal to the lifetime already counts as expired.
  write_text(contexts_path(),
             encode_contexts({{"a", "condominio", now - ContextStore::kLifetimeSeconds},
                              {"b", "condominio", now - 2 * ContextStore::kLifetimeSeconds}}));
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(call_ok("get_state")["contexts"], 0);
  // Dropping every entry rewrites the file as an empty array rather than leaving the stale
  // entries.
  EXPECT_EQ(file_text(contexts_path()), "[]");
}

TEST_F(StateCommandsTest, GetStateShowsNobodyWhenTheSecretStoreFails) {
  seeded_secrets.push_back({"session_v2", serialize_stored_session(StoredSession::api_key(kKey))});
  ASSERT_TRUE(setup().ok());
  // The cached session is wiped so get_state has to read the secret store, which then fails on
  // every read. The auth view falls back to no account instead of failing the whole call.
  wipe_cached_session(*state()->auth_store);
  secrets->fail("read", "*", AppError(ErrorCode::storage, "keychain"));
  EXPECT_EQ(to_compact_json(call_ok("get_state")["auth"]), R"({"kind":"none"})");
}

// ---- save_settings ----

class SaveSettingsTest : public StateCommandsTest {
 protected:
  // The stored record sets two flags the page cannot change, so the tests can see them survive a
  // save. The before record is taken after setup, and the call log is cleared so that called()
  // sees only the test's own calls.
  void SetUp() override {
    Settings stored;
    stored.onboarded = true;
    stored.autostart_offered = true;
    write_settings(stored);
    ASSERT_TRUE(setup().ok());
    before = state()->settings.copy();
    shell.clear_calls();
  }
  // A page's settings argument: the current record with changes.
  std::string args_with(const std::function<void(Json&)>& change) {
    Json settings = settings_to_json(before);
    change(settings);
    return to_compact_json(Json{{"settings", settings}});
  }
  // Looks for the prefix at the start of each recorded shell call, in any position in the log.
  bool called(const std::string& prefix) {
    for (const auto& call : shell.calls())
      if (call.starts_with(prefix))
        return true;
    return false;
  }
  std::vector<std::string> default_shortcuts() {
    return {std::string(kDefaultShortcutProtect), std::string(kDefaultShortcutRestore),
            std::string(kDefaultShortcutScreenshot)};
  }
  Settings before;
};

// The reply, the in-memory record and the file must all match before with only the domain changed.
// Version, both onboarding flags and permission_requested are kept from the current record, and
// the unknown key is dropped.
TEST_F(SaveSettingsTest, StoresThePagesChoicesAndKeepsTheFourFieldsItCannotChange) {
  Json reply = call_ok("save_settings", args_with([](Json& s) {
                         s["domain"] = "tax_accounting";
                         s["version"] = 7;
                         s["onboarded"] = false;
                         s["autostart_offered"] = false;
                         s["permission_requested"] = true;
                         s["unknown"] = {1, 2};
                       }));
  Settings expected = before;
  expected.domain = "tax_accounting";
  EXPECT_EQ(to_compact_json(reply), serialize_settings(expected));
  EXPECT_EQ(state()->settings.copy(), expected);
  EXPECT_EQ(read_settings_file(settings_path()), expected);
  // Same shortcuts, another domain: registered again, the tray menu rebuilt, the Dock alone.
  EXPECT_EQ(shell.registered_shortcuts(), default_shortcuts());
  EXPECT_TRUE(called("set_tray_menu main"));
  EXPECT_FALSE(called("set_activation_policy"));
}

TEST_F(SaveSettingsTest, MissingKeysTakeTheirDefaults) {
  // The domain is changed in memory only; the reply then shows that a missing key takes the
  // default, not the current value.
  state()->settings.lock()->domain = "condominio";
  Json reply = call_ok("save_settings", R"({"settings":{"show_in_dock":false}})");
  EXPECT_EQ(reply["domain"], "generic_professional");
  EXPECT_EQ(reply["version"], 2);  // from the current record, not the argument's 0
}

TEST_F(SaveSettingsTest, ShowInDockSwitchesTheIconAtOnceButAnOpenWindowKeepsIt) {
  call_ok("save_settings", args_with([](Json& s) { s["show_in_dock"] = true; }));
  // Turning the Dock icon on takes effect at once, with no restart.
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  ASSERT_TRUE(shell.window("settings"));  // opened by setup: nobody is signed in
  before = state()->settings.copy();
  call_ok("save_settings", args_with([](Json& s) { s["show_in_dock"] = false; }));
  // Turning it off while the settings window is open keeps the regular policy. The switch to
  // accessory happens only when the user closes that window.
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  shell.user_closes_window("settings");
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
}

TEST_F(SaveSettingsTest, InvalidRecordsAreRefusedWithTheirReasonAndChangeNothing) {
  // Each case edits one field into an invalid value, and the expected text pairs the error code
  // with its detail: the domain, a missing modifier, a text that does not parse, or a duplicate of
  // another field.
  const struct {
    std::function<void(Json&)> change;
    std::string expected;
  } cases[] = {
      {[](Json& s) { s["domain"] = "medical"; }, "invalid_settings/domain"},
      {[](Json& s) { s["shortcut_protect"] = "Shift+P"; },
       "invalid_settings/no_modifier:shortcut_protect"},
      {[](Json& s) { s["shortcut_restore"] = "Ctrl+Nonsense+"; },
       "invalid_settings/invalid:shortcut_restore"},
      {[](Json& s) { s["shortcut_screenshot"] = s["shortcut_protect"]; },
       "invalid_settings/duplicate:shortcut_screenshot"},
  };
  // Taken once before the loop, so every case is checked against the same untouched file.
  const std::string file_before = file_text(settings_path());
  for (const auto& c : cases) {
    EXPECT_EQ(call_failure("save_settings", args_with(c.change)), c.expected);
    EXPECT_EQ(state()->settings.copy(), before);
    EXPECT_EQ(file_text(settings_path()), file_before);
    // Validation fails before registration, so the defaults stay registered without any rollback.
    EXPECT_EQ(shell.registered_shortcuts(), default_shortcuts());
  }
}

TEST_F(SaveSettingsTest, UnreadableSettingsAreTheShellsErrorAndNothingRuns) {
  // A missing settings key, a non-object value and fields of the wrong JSON type are rejected by
  // the shell's argument reading, before the command runs.
  for (const char* args : {R"({})", R"({"settings":[1]})", R"({"settings":{"domain":5}})",
                           R"({"settings":{"show_in_dock":"yes"}})"}) {
    EXPECT_EQ(call_failure("save_settings", args), "(shell)") << args;
  }
  // The only calls logged are the command calls themselves, so no registration, tray or Dock call
  // was made.
  for (const auto& call : shell.calls())
    EXPECT_TRUE(call.starts_with("call_command")) << call;
  EXPECT_EQ(state()->settings.copy(), before);
}

TEST_F(SaveSettingsTest, AShortcutAnotherProgramHoldsPutsTheOldOnesBack) {
  // The new restore text is marked as held elsewhere, so registration fails partway through the
  // save.
  shell.set_taken_shortcuts({"CommandOrControl+Alt+K"});
  const std::string file_before = file_text(settings_path());
  EXPECT_EQ(call_failure("save_settings", args_with([](Json& s) {
                           s["domain"] = "fine_appeal";
                           s["shortcut_restore"] = "CommandOrControl+Alt+K";
                         })),
            "invalid_settings/taken:shortcut_restore");
  EXPECT_EQ(shell.registered_shortcuts(), default_shortcuts());
  EXPECT_EQ(state()->settings.copy(), before);
  EXPECT_EQ(file_text(settings_path()), file_before);
  // The tray menu is not rebuilt because the save stopped at the registration error, before
  // anything else changed.
  EXPECT_FALSE(called("set_tray_menu"));
}

TEST_F(SaveSettingsTest, AFileThatCannotBeWrittenKeepsTheOldShortcutsWorking) {
  std::filesystem::remove(settings_path());
  std::filesystem::create_directory(settings_path());  // a folder where the file should be
  EXPECT_EQ(call_failure("save_settings", args_with([](Json& s) {
                           s["shortcut_protect"] = "CommandOrControl+Alt+Y";
                         })),
            "storage/null");
  // The new protect shortcut was not left registered; the old set keeps working after the failed
  // write.
  EXPECT_EQ(shell.registered_shortcuts(), default_shortcuts());
  EXPECT_EQ(state()->settings.copy(), before);
  EXPECT_FALSE(called("set_tray_menu"));
}

// While a page records a new combination, shortcuts are suspended; any save, successful or not,
// must clear the flag and register shortcuts again.
TEST_F(SaveSettingsTest, ShortcutsSuspendedForRecordingAreBackAfterSuccessAndAfterFailure) {
  call_ok("suspend_shortcuts");
  EXPECT_TRUE(shell.registered_shortcuts().empty());
  call_ok("save_settings", args_with([](Json& s) { s["shortcut_restore"] = "Alt+Shift+R"; }));
  EXPECT_FALSE(state()->shortcuts_suspended);
  // Index 1 is the restore slot, which now holds the saved combination.
  EXPECT_EQ(shell.registered_shortcuts()[1], "Alt+Shift+R");

  before = state()->settings.copy();
  call_ok("suspend_shortcuts");
  // The invalid domain fails validation, yet the suspension still ends and the last saved
  // shortcuts come back.
  EXPECT_EQ(call_failure("save_settings", args_with([](Json& s) { s["domain"] = "?"; })),
            "invalid_settings/domain");
  EXPECT_FALSE(state()->shortcuts_suspended);
  EXPECT_EQ(shell.registered_shortcuts()[1], "Alt+Shift+R");
}

// ---- launch at login, restart, windows, actions ----

// A login item the system refuses to change.
class RefusingLoginItem : public LoginItem {
 public:
  // Reports the item as off and refuses every change with a storage error, so the failure path of
  // set_launch_at_login can be tested.
  bool status() override { return false; }
  Status set_enabled(bool) override { return AppError(ErrorCode::storage, "login_item"); }
};

TEST_F(StateCommandsTest, SetLaunchAtLoginAnswersTheStatusReadAfterwards) {
  ASSERT_TRUE(setup().ok());
  const std::string file_before = file_text(settings_path());
  // The answer is the status read from the login item after the change, not an echo of the
  // argument.
  EXPECT_EQ(call_ok("set_launch_at_login", R"({"enabled":true})"), true);
  EXPECT_TRUE(state()->login_item_handle->status());
  EXPECT_EQ(call_ok("set_launch_at_login", R"({"enabled":false})"), false);
  EXPECT_EQ(file_text(settings_path()), file_before);  // settings.json is not touched
  // A string "true" and a missing enabled key are both rejected by the shell's argument reading.
  EXPECT_EQ(call_failure("set_launch_at_login", R"({"enabled":"true"})"), "(shell)");
  EXPECT_EQ(call_failure("set_launch_at_login", R"({})"), "(shell)");
}

TEST_F(StateCommandsTest, SetLaunchAtLoginReportsTheLoginItemsError) {
  env.make_login_item = [] { return std::make_unique<RefusingLoginItem>(); };
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(call_failure("set_launch_at_login", R"({"enabled":true})"), "storage/login_item");
  // After the refusal, get_state still reports false from the item's own status.
  EXPECT_EQ(call_ok("get_state")["launch_at_login"], false);
}

TEST_F(StateCommandsTest, RestartShowPermissionsSetTitleAndRunAction) {
  ASSERT_TRUE(setup().ok());
  EXPECT_TRUE(call_ok("restart_app").is_null());
  // restart_app asks the shell to exit with the restart code and answers null.
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{Shell::kRestartExitCode});

  shell.user_closes_window("settings");
  // Called from the toast window, it reopens the closed settings window on the permissions anchor
  // of the settings view.
  EXPECT_TRUE(call_ok("show_permissions", "{}", "toast").is_null());
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings#permissions");

  EXPECT_TRUE(call_ok("set_title", R"({"title":"Revisione — 3 aree"})").is_null());
  EXPECT_EQ(shell.window("settings")->title, "Revisione — 3 aree");
  // Only a page window can be given a title; its own title stays.
  EXPECT_EQ(failure_of(shell.call_command("ghost", "set_title", R"({"title":"x"})")), "(shell)");
  // A non-string title is rejected as well.
  EXPECT_EQ(call_failure("set_title", R"({"title":3})"), "(shell)");

  EXPECT_TRUE(call_ok("run_action", R"({"action":"screenshot"})").is_null());
  EXPECT_TRUE(call_ok("run_action", R"({"action":"file"})").is_null());
  // Action names are matched exactly, so the capitalised name is rejected and starts nothing.
  EXPECT_EQ(call_failure("run_action", R"({"action":"Protect"})"), "(shell)");
  // Only the two accepted calls started actions, in call order.
  EXPECT_EQ(started_actions(), (std::vector<Action>{Action::screenshot, Action::file}));
}

TEST_F(StateCommandsTest, RunActionWithoutTheFlowInThisBuildStartsNothing) {
  ASSERT_TRUE(setup().ok());
  // With no spawn function set, run_action still answers null instead of failing.
  app->flows().spawn_action = nullptr;
  EXPECT_TRUE(call_ok("run_action", R"({"action":"protect"})").is_null());
}

}  // namespace
}  // namespace velamark
