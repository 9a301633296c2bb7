/*
 * Tests the program's start-up: picking the service base URL, locating the XDG folders, and
 * AppFixture's setup(). setup() loads or migrates the settings file, registers the three
 * shortcuts, builds the tray icon and the toast window, installs the file-manager entries, and
 * decides whether the settings window opens. SignedInSetupTest seeds a stored api-key session. The
 * locked-keyring fixtures lock the secret store as it is created, so setup runs while an unlock
 * prompt is pending. answer() then gives the user's reply and runs the posted main-thread tasks;
 * only then does the account gate open and the deferred work happen. Run events and tray-host
 * reports are driven through the fake shell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "app/settings_file.hpp"
#include "app/windows.hpp"
#include "app_fixture.hpp"
#include "auth/auth_headers.hpp"
#include "auth/auth_store.hpp"
#include "auth/auth_summary.hpp"
#include "auth/stored_session.hpp"

namespace velamark {
namespace {

using testing::AppFixture;

// Reads a whole file as text, for substring checks on what setup wrote.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BaseUrl, OnlyHttpsVariablesCountAndTrailingSlashesGo) {
  const std::string built_in(kBuiltInBaseUrl);
  const struct {
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {std::nullopt, built_in},
      {"", built_in},
      {"http://localhost:8080", built_in},
      {"HTTPS://example.test", built_in},
      {"https://example.test///", "https://example.test"},
      {"https://example.test/api/", "https://example.test/api"},
      {"https://", "https:"},
      {std::string("https://bad\xff", 12), built_in},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_base_url(c.variable), c.expected) << c.variable.value_or("(unset)");
}

// A version-1 file holding exactly the three old default shortcuts, which setup is expected to
// migrate.
constexpr const char* kOldDefaultsFile =
    R"({"version":1,"shortcut_protect":"CommandOrControl+Shift+P",)"
    R"("shortcut_restore":"CommandOrControl+Shift+R","shortcut_screenshot":"CommandOrControl+Shift+S"})";

class SetupTest : public AppFixture {};

TEST_F(SetupTest, FirstStartRegistersShortcutsTrayToastAndOpensSettings) {
  ASSERT_TRUE(setup().ok());
  auto st = state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->api_base, kBuiltInBaseUrl);
  EXPECT_EQ(st->base_url, kBuiltInBaseUrl);
  EXPECT_FALSE(st->migrated);
  EXPECT_EQ(
      shell.registered_shortcuts(),
      (std::vector<std::string>{"CommandOrControl+Control+Alt+P", "CommandOrControl+Control+Alt+R",
                                "CommandOrControl+Control+Alt+S"}));
  auto tray = shell.tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->options.tooltip, "Velamark — protezione dati");
  EXPECT_EQ(tray->options.icon_folder, (dir / "icons").string());
  EXPECT_EQ(tray->options.icon, "velamark-tray-idle");
  EXPECT_TRUE(std::filesystem::exists(dir / "icons" / "velamark-tray-idle-symbolic.svg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "icons" / "velamark-tray-idle.png"));
  // The busy and failed pictures are written on a worker, after the icon is made.
  for (const char* file : {"velamark-tray-failed-black.png", "velamark-tray-busy-7-white.png"}) {
    // Polls every 10 ms for up to 10 seconds, because these icons appear only when the worker gets
    // to them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir / "icons" / file) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(dir / "icons" / file)) << file;
  }
  // The tray menu has seven entries.
  EXPECT_EQ(tray->options.menu.size(), 7u);
  auto toast = shell.window("toast");
  ASSERT_TRUE(toast);
  EXPECT_FALSE(toast->visible);
  auto settings = shell.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->options.page, "index.html?view=settings");
  // The onboarded test below expects the accessory policy instead.
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  // No settings file existed, so none is written at start.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.json"));
  // The file managers' items, the script they share in the program's data folder; nothing in
  // the applications folder, where it could become a file's opener; no macOS bundle.
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".local" / "share" / "nautilus" / "scripts" /
                                      "Proteggi con Velamark"));
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".config" / "Thunar" / "uca.xml"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "protect-files.sh"));
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / ".local" / "share" / "applications"));
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "Library"));
}

TEST_F(SetupTest, ApplicationsFolderFollowsXdgDataHome) {
  // XDG_DATA_HOME is used only when it is an absolute path; a relative or empty value falls back
  // to home/.local/share.
  const struct {
    std::optional<std::string> variable;
    std::filesystem::path folder;
  } cases[] = {
      {std::nullopt, dir / "home" / ".local" / "share" / "applications"},
      {"/srv/data", "/srv/data/applications"},
      {"relative/data", dir / "home" / ".local" / "share" / "applications"},
      {"", dir / "home" / ".local" / "share" / "applications"},
  };
  for (const auto& c : cases) {
    env.getenv = [&](std::string_view name) -> std::optional<std::string> {
      return name == "XDG_DATA_HOME" ? c.variable : std::nullopt;
    };
    EXPECT_EQ(applications_folder(env), c.folder) << c.variable.value_or("(unset)");
  }
  // Without a home folder and without the variable there is no applications folder.
  env.home = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(applications_folder(env), std::nullopt);
}

TEST_F(SetupTest, FileManagerFoldersFollowTheXdgVariables) {
  std::map<std::string, std::string> variables;
  env.getenv = [&](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end())
      return std::nullopt;
    return found->second;
  };
  auto folders = services_folders(env, "/data/app");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data_home, dir / "home" / ".local" / "share");
  EXPECT_EQ(folders->config_home, dir / "home" / ".config");
  EXPECT_EQ(folders->app_data, "/data/app");
  // When XDG_CONFIG_DIRS is unset, the list is just /etc/xdg.
  EXPECT_EQ(folders->config_dirs, std::vector<std::filesystem::path>{"/etc/xdg"});

  // The relative XDG_CONFIG_HOME is ignored. In XDG_CONFIG_DIRS the empty and relative entries are
  // dropped, while "/y/" is kept with its trailing slash.
  variables = {{"XDG_DATA_HOME", "/d"},
               {"XDG_CONFIG_HOME", "relative"},
               {"XDG_CONFIG_DIRS", "/x::relative:/y/"}};
  folders = services_folders(env, "/data/app");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data_home, "/d");
  EXPECT_EQ(folders->config_home, dir / "home" / ".config");
  EXPECT_EQ(folders->config_dirs, (std::vector<std::filesystem::path>{"/x", "/y/"}));

  // With no home folder, setup fails while XDG_CONFIG_HOME is relative, but succeeds once it is
  // absolute, because XDG_DATA_HOME is already absolute. Home is needed only for the fallbacks.
  env.home = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_FALSE(services_folders(env, "/data/app"));
  variables["XDG_CONFIG_HOME"] = "/c";
  EXPECT_TRUE(services_folders(env, "/data/app"));
}

TEST_F(SetupTest, OldDefaultShortcutsAreReplacedAndTheirPaneOpens) {
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.json") << kOldDefaultsFile;
  ASSERT_TRUE(setup().ok());
  EXPECT_TRUE(state()->migrated);
  auto written = read_settings_file(dir / "config" / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->version, 2u);
  EXPECT_EQ(written->shortcut_protect, "CommandOrControl+Control+Alt+P");
  EXPECT_FALSE(written->onboarded);  // nobody is signed in
  auto settings = shell.window("settings");
  ASSERT_TRUE(settings);
  // The #shortcuts fragment opens the shortcuts pane, where the user sees the replaced shortcuts.
  EXPECT_EQ(settings->options.page, "index.html?view=settings#shortcuts");
}

class SignedInSetupTest : public SetupTest {
 protected:
  void SetUp() override {
    // A stored api-key session under the session_v2 name, so setup starts signed in.
    seeded_secrets.push_back({"session_v2", serialize_stored_session(StoredSession::api_key(
                                                "velamark_" + std::string(64, 'a')))});
  }
};

TEST_F(SignedInSetupTest, EarlierVersionsUserIsNotOnboardedAgain) {
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.json") << kOldDefaultsFile;
  ASSERT_TRUE(setup().ok());
  auto written = read_settings_file(dir / "config" / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->onboarded);
  // A signed-in user from an earlier version is also marked as having been offered autostart.
  EXPECT_TRUE(written->autostart_offered);
  EXPECT_EQ(written->shortcut_restore, "CommandOrControl+Control+Alt+R");
  EXPECT_TRUE(state()->settings.lock()->onboarded);
  // Opened once, for the shortcuts; the first-run step adds nothing.
  int created = 0;
  for (const auto& call : shell.calls())
    created += call.starts_with("create_window settings");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings#shortcuts");
}

TEST_F(SignedInSetupTest, OnboardedUserStartsInTheTrayOnly) {
  Settings settings = default_settings();
  settings.onboarded = true;
  ASSERT_TRUE(write_settings_file(settings, dir / "config" / "settings.json").ok());
  ASSERT_TRUE(setup().ok());
  EXPECT_FALSE(shell.window("settings"));
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
  // The final exit wipes the cached session.
  ASSERT_TRUE(state()->auth_store->cached_session.has_value());
  shell.send_run_event(RunEventKind::exit);
  EXPECT_FALSE(state()->auth_store->cached_session.has_value());
}

TEST_F(SignedInSetupTest, SignedInButNotOnboardedOpensTheSettings) {
  ASSERT_TRUE(setup().ok());
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings");
}

TEST_F(SetupTest, RestoreContextsAreLoadedAsStored) {
  std::filesystem::create_directories(dir / "data");
  std::ofstream(dir / "data" / "contexts.json")
      << R"([{"id":"c1","domain":"hr_payroll","created_at":1}])";
  ASSERT_TRUE(setup().ok());
  auto contexts = state()->context_store.lock();
  ASSERT_EQ(contexts.store().entries().size(), 1u);  // a day old, but not expired at start
  EXPECT_EQ(contexts.store().entries()[0].id, "c1");
}

TEST_F(SetupTest, EmptyObjectCountsAsPreVersionTwoWithoutMigration) {
  std::filesystem::create_directories(dir / "config");
  // "{}" reads as version 0, so it counts as pre-version-2. Its missing shortcuts take the current
  // defaults, so nothing is migrated, but the file is rewritten with version 2.
  std::ofstream(dir / "config" / "settings.json") << "{}";
  ASSERT_TRUE(setup().ok());
  EXPECT_FALSE(state()->migrated);
  EXPECT_NE(read_text(dir / "config" / "settings.json").find("\"version\": 2"), std::string::npos);
}

TEST_F(SetupTest, TakenShortcutOpensTheShortcutsPaneAndLeavesEarlierOnesRegistered) {
  // Registration stops at the first taken shortcut: protect is registered, restore fails, and
  // screenshot is never attempted.
  shell.set_taken_shortcuts({"CommandOrControl+Control+Alt+R"});
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(shell.registered_shortcuts(),
            std::vector<std::string>{"CommandOrControl+Control+Alt+P"});
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings#shortcuts");
}

TEST_F(SetupTest, TrayFailureStopsSetup) {
  shell.set_fail_tray_creation(true);
  EXPECT_FALSE(setup().ok());
}

TEST_F(SetupTest, BaseUrlVariableIsUsed) {
  // The doubled trailing slash is stripped before use.
  base_url_variable = "https://service.example//";
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(state()->api_base, "https://service.example");
}

TEST_F(SetupTest, RunEvents) {
  // Before setup, the final exit finds no state and does nothing.
  shell.send_run_event(RunEventKind::exit);
  ASSERT_TRUE(setup().ok());
  // A request to exit with no code is prevented, so the program keeps running. Code 0 and the
  // restart code both let it exit.
  EXPECT_TRUE(shell.send_run_event(RunEventKind::exit_requested).prevent_exit);
  EXPECT_FALSE(shell.send_run_event(RunEventKind::exit_requested, 0).prevent_exit);
  EXPECT_FALSE(
      shell.send_run_event(RunEventKind::exit_requested, Shell::kRestartExitCode).prevent_exit);

  // Reopen with the settings window visible changes nothing; without a window it opens it.
  shell.clear_calls();
  shell.send_run_event(RunEventKind::reopen);
  for (const auto& call : shell.calls())
    EXPECT_EQ(call.find("create_window"), std::string::npos) << call;
  // Once the user closes the window, reopen creates it again.
  shell.user_closes_window("settings");
  shell.send_run_event(RunEventKind::reopen);
  ASSERT_TRUE(shell.window("settings"));
}

// A locked keyring at start: its prompt is up while start-up goes on, and what needs the
// account waits for the answer. The settings file predates version 2, so that the answer also
// decides whether the earlier user is marked as onboarded.
class LockedKeyringSetupTest : public SignedInSetupTest {
 protected:
  // Virtual so that LockedKeyringMigrationTest can plant the old-defaults file instead.
  virtual const char* settings_file() const { return R"({"version":1})"; }

  void SetUp() override {
    SignedInSetupTest::SetUp();
    auto make_store = env.make_secret_store;
    // Wraps the store factory: the store is created first, then the secrets are locked, so setup
    // meets a locked keyring.
    env.make_secret_store = [this, make_store] {
      auto store = make_store();
      secrets->set_locked(true);
      return store;
    };
    // Captures the paths handed to the file flow instead of starting it.
    app->flows().spawn_protect_files = [this](std::vector<std::string> paths) { handed = paths; };
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.json") << settings_file();

    ASSERT_TRUE(setup({"velamark", "--protect", "/tmp/a.pdf"}).ok());
    // Exactly one unlock prompt is raised during setup.
    EXPECT_EQ(secrets->unlock_requests(), 1);
    EXPECT_TRUE(shell.tray("main"));
    EXPECT_FALSE(shell.window("settings"));
    // The file starts at once; its request is what waits for the account.
    EXPECT_EQ(handed, std::vector<std::string>{"/tmp/a.pdf"});
    EXPECT_TRUE(state()->auth_store->account_gate.held());
    // The file is not rewritten yet, because whether the user counts as onboarded depends on the
    // answer.
    EXPECT_EQ(read_settings_file(dir / "config" / "settings.json")->version, 1u);
    // Read while the prompt is open, the account looks signed out.
    EXPECT_EQ(auth_summary(*state()->auth_store).kind, AuthSummary::Kind::none);
    // A request made meanwhile waits for the answer.
    waiting_request = std::async(std::launch::async,
                                 [store = state()->auth_store] { return auth_headers(*store); });
    EXPECT_EQ(waiting_request.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }

  // The user's answer, handled on the main thread.
  void answer(bool unlocked) {
    secrets->answer_unlock(unlocked);
    EXPECT_FALSE(shell.window("settings"));
    EXPECT_TRUE(state()->auth_store->account_gate.held());
    // answer_unlock alone leaves the gate held; the answer takes effect only when the posted
    // main-thread tasks run.
    shell.run_posted();
    EXPECT_FALSE(state()->auth_store->account_gate.held());
    EXPECT_EQ(secrets->unlock_requests(), 1);
  }

  void TearDown() override {
    // Nothing is left waiting when a test failed before the answer.
    state()->auth_store->account_gate.open(AccountGate::Answer::refused);
  }

  std::vector<std::string> handed;
  // Result of the request started in SetUp, which completes only after the gate opens.
  std::future<Result<HeaderList>> waiting_request;
};

TEST_F(LockedKeyringSetupTest, UnlockedKeyringStartsSignedIn) {
  answer(true);
  auto headers = waiting_request.get();
  ASSERT_TRUE(headers.ok()) << headers.error().detail.value_or("");
  ASSERT_EQ(headers->size(), 1u);
  // The api-key session yields a single X-Api-Key header.
  EXPECT_EQ((*headers)[0].first, "X-Api-Key");
  EXPECT_EQ(auth_summary(*state()->auth_store).kind, AuthSummary::Kind::api_key);
  auto written = read_settings_file(dir / "config" / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->version, 2u);
  EXPECT_TRUE(written->onboarded);
  EXPECT_TRUE(written->autostart_offered);
  EXPECT_FALSE(shell.window("settings"));
}

TEST_F(LockedKeyringSetupTest, SettingsPageOpenDuringThePromptLoadsAgainOnceUnlocked) {
  open_settings_window(*app, "#shortcuts");  // it asked for the account: signed out
  secrets->answer_unlock(true);
  shell.run_posted();
  const auto calls = shell.calls();
  // The settings page was opened while the account looked signed out, so it is reloaded once the
  // unlock succeeds.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "eval_script settings location.reload()"),
            calls.end());
}

TEST_F(LockedKeyringSetupTest, RefusedUnlockStartsSignedOutAndTheWaitingRequestFails) {
  answer(false);
  auto headers = waiting_request.get();
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().code, ErrorCode::storage);
  // A refused unlock fails the waiting request as a storage error with detail
  // keychain_unavailable.
  EXPECT_EQ(headers.error().detail, "keychain_unavailable");
  EXPECT_EQ(auth_summary(*state()->auth_store).kind, AuthSummary::Kind::none);
  auto written = read_settings_file(dir / "config" / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->version, 2u);
  EXPECT_FALSE(written->onboarded);
  // A signed-out user who was never onboarded gets the settings window.
  EXPECT_TRUE(shell.window("settings"));
}

TEST_F(LockedKeyringSetupTest, QuittingDuringThePromptLetsTheWaitingRequestGo) {
  // Exiting during the prompt opens the gate, so the blocked request ends with an error instead of
  // hanging.
  shell.send_run_event(RunEventKind::exit);
  auto headers = waiting_request.get();
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().code, ErrorCode::storage);
}

// The old default shortcuts are replaced at this start: their pane opens once the answer tells
// whether the user is signed in, so a signed-in user is never shown the onboarding meanwhile.
class LockedKeyringMigrationTest : public LockedKeyringSetupTest {
 protected:
  // Plants the old-defaults file, so this start also replaces the shortcuts.
  const char* settings_file() const override { return kOldDefaultsFile; }
};

TEST_F(LockedKeyringMigrationTest, SignedInUserGetsTheShortcutsPaneAfterTheUnlock) {
  answer(true);
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings#shortcuts");
  EXPECT_TRUE(state()->settings.lock()->onboarded);
  int created = 0;
  // The window is created only once, for the shortcuts pane.
  for (const auto& call : shell.calls())
    created += call.starts_with("create_window settings");
  EXPECT_EQ(created, 1);
}

TEST_F(LockedKeyringMigrationTest, RefusedUnlockOpensTheShortcutsPaneOfAUserNotOnboarded) {
  answer(false);
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_EQ(shell.window("settings")->options.page, "index.html?view=settings#shortcuts");
  EXPECT_FALSE(state()->settings.lock()->onboarded);
}

TEST_F(SetupTest, NoTrayHostOpensTheSettingsWindowUnlessAWindowShows) {
  // Before setup there is nothing to open.
  shell.report_tray_host(false);
  EXPECT_FALSE(shell.window("settings"));
  ASSERT_TRUE(setup().ok());
  // Closing the settings window leaves no window on the screen, so the next loss of a host can
  // open one.
  shell.user_closes_window("settings");
  // A host that comes shows the icon: nothing opens.
  shell.report_tray_host(true);
  EXPECT_FALSE(shell.window("settings"));
  // Losing the host with no window showing opens the settings window, visible.
  shell.report_tray_host(false);
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_TRUE(shell.window("settings")->visible);
  // With a window on the screen the user sees Velamark already: nothing more opens.
  shell.clear_calls();
  // A second report while the window shows makes no call that mentions settings.
  shell.report_tray_host(false);
  for (const auto& call : shell.calls())
    EXPECT_EQ(call.find("settings"), std::string::npos) << call;
}

TEST_F(SetupTest, ProtectArgumentsOfTheFirstLaunchGoToTheFileFlow) {
  std::vector<std::string> handed;
  app->flows().spawn_protect_files = [&](std::vector<std::string> paths) { handed = paths; };
  // The command-line arguments of the first launch are passed to setup, and the path after
  // --protect reaches the file flow.
  ASSERT_TRUE(setup({"velamark", "--protect", "/tmp/a.pdf"}).ok());
  EXPECT_EQ(handed, std::vector<std::string>{"/tmp/a.pdf"});
}

}  // namespace
}  // namespace velamark
