#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/settings_file.hpp"
#include "app_fixture.hpp"

namespace velamark {
namespace {

using testing::AppFixture;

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
  EXPECT_EQ(tray->options.icon_file, (dir / "icons" / "idle.png").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "icons" / "busy-7.png"));
  EXPECT_EQ(tray->options.menu.size(), 7u);
  auto toast = shell.window("toast");
  ASSERT_TRUE(toast);
  EXPECT_FALSE(toast->visible);
  auto settings = shell.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->options.page, "index.html?view=settings");
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  // No settings file existed, so none is written at start.
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "settings.json"));
  // The Services workflow was written under the home folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / "Library" / "Services"));
}

TEST_F(SetupTest, OldDefaultShortcutsAreReplacedAndTheirPaneOpens) {
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.json")
      << R"({"version":1,"shortcut_protect":"CommandOrControl+Shift+P",)"
      << R"("shortcut_restore":"CommandOrControl+Shift+R","shortcut_screenshot":"CommandOrControl+Shift+S"})";
  ASSERT_TRUE(setup().ok());
  EXPECT_TRUE(state()->migrated);
  auto written = read_settings_file(dir / "config" / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->version, 2u);
  EXPECT_EQ(written->shortcut_protect, "CommandOrControl+Control+Alt+P");
  EXPECT_FALSE(written->onboarded);  // nobody is signed in
  auto settings = shell.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->options.page, "index.html?view=settings#shortcuts");
}

TEST_F(SetupTest, EmptyObjectCountsAsPreVersionTwoWithoutMigration) {
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "settings.json") << "{}";
  ASSERT_TRUE(setup().ok());
  EXPECT_FALSE(state()->migrated);
  EXPECT_NE(read_text(dir / "config" / "settings.json").find("\"version\": 2"), std::string::npos);
}

TEST_F(SetupTest, TakenShortcutOpensTheShortcutsPaneAndLeavesEarlierOnesRegistered) {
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
  base_url_variable = "https://service.example//";
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(state()->api_base, "https://service.example");
}

TEST_F(SetupTest, RunEvents) {
  // Before setup, the final exit finds no state and does nothing.
  shell.send_run_event(RunEventKind::exit);
  ASSERT_TRUE(setup().ok());
  EXPECT_TRUE(shell.send_run_event(RunEventKind::exit_requested).prevent_exit);
  EXPECT_FALSE(shell.send_run_event(RunEventKind::exit_requested, 0).prevent_exit);
  EXPECT_FALSE(
      shell.send_run_event(RunEventKind::exit_requested, Shell::kRestartExitCode).prevent_exit);

  // Reopen with the settings window visible changes nothing; without a window it opens it.
  shell.clear_calls();
  shell.send_run_event(RunEventKind::reopen);
  for (const auto& call : shell.calls())
    EXPECT_EQ(call.find("create_window"), std::string::npos) << call;
  shell.user_closes_window("settings");
  shell.send_run_event(RunEventKind::reopen);
  ASSERT_TRUE(shell.window("settings"));
}

TEST_F(SetupTest, ProtectArgumentsOfTheFirstLaunchGoToTheFileFlow) {
  std::vector<std::string> handed;
  app->flows().spawn_protect_files = [&](std::vector<std::string> paths) { handed = paths; };
  ASSERT_TRUE(setup({"velamark", "--protect", "/tmp/a.pdf"}).ok());
  EXPECT_EQ(handed, std::vector<std::string>{"/tmp/a.pdf"});
}

}  // namespace
}  // namespace velamark
