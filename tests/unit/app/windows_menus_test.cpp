/*
 * Checks how open windows decide the Dock presence, how the settings window is routed to a page
 * section, how window events drop the open review and restore suspended shortcuts, and how the
 * tray and app menus are built and dispatched. The fixture tests run against a fake shell that
 * records windows, activation policy, registered shortcuts, menu clicks and exit requests, while
 * the menu model tests need no app.
 */
#include <gtest/gtest.h>

#include "app/menus.hpp"
#include "app/review.hpp"
#include "app/windows.hpp"
#include "app_fixture.hpp"

namespace velamark {
namespace {

using testing::AppFixture;

class WindowsTest : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup().ok());
    shell.user_closes_window("settings");  // setup opened it for the first run
    ASSERT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
  }
  void open_review() {
    open_window(*app, "review", "Velamark — Screenshot protetto", "", 760, 640, 560, 480);
  }
};

// Only the settings and review windows count: the visible toast leaves the app an accessory, and
// the policy turns regular while either of the other two is open.
TEST_F(WindowsTest, DockFollowsSettingsAndReviewWindowsButNotTheToast) {
  shell.show_window("toast");
  update_dock_visibility(*app, std::nullopt);
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
  open_review();
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  open_settings_window(*app, "");
  shell.user_closes_window("review");
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
  shell.user_closes_window("settings");
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
  // With no counted window left, show_in_dock alone makes the app regular.
  state()->settings.lock()->show_in_dock = true;
  update_dock_visibility(*app, std::nullopt);
  EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
}

TEST_F(WindowsTest, SettingsWindowRoutes) {
  // The route is appended to the settings page as its hash, and a new window is created centered
  // with the sizes checked below.
  open_settings_window(*app, "#shortcuts");
  auto window = shell.window("settings");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.page, "index.html?view=settings#shortcuts");
  EXPECT_EQ(window->options.title, "Velamark — Impostazioni");
  EXPECT_EQ(window->width, 600);
  EXPECT_EQ(window->options.min_width, 520);
  EXPECT_EQ(window->options.min_height, 460);
  EXPECT_TRUE(window->options.centered);
  // The window is already open, so the page is not reloaded; a script clears the hash and then
  // sets it, so the page sees a change even if that section was already shown.
  open_settings_window(*app, "#permissions");
  window = shell.window("settings");
  ASSERT_EQ(window->scripts.size(), 1u);
  EXPECT_EQ(window->scripts[0], "location.hash='';location.hash='#permissions'");
  EXPECT_EQ(window->options.page, "index.html?view=settings#shortcuts");  // not reloaded
  // An empty route adds no script.
  open_settings_window(*app, "");
  EXPECT_EQ(shell.window("settings")->scripts.size(), 1u);
}

TEST_F(WindowsTest, WindowEventsDropTheReviewAndResumeShortcuts) {
  open_review();
  // Any review will do: the window event only drops it, it never looks inside.
  *state()->current_review.lock() = std::make_shared<ReviewState>();
  // Losing focus keeps the review; only closing the window drops it.
  shell.send_window_event("review", WindowEventKind::focus_lost);
  EXPECT_TRUE(*state()->current_review.lock());
  shell.user_closes_window("review");
  EXPECT_FALSE(*state()->current_review.lock());

  open_settings_window(*app, "");
  // Suspending unregisters every global shortcut, and focus coming back does not restore them; the
  // settings window losing focus registers all three again and clears the suspended flag.
  ASSERT_TRUE(shell.call_command("settings", "suspend_shortcuts").answer->ok);
  EXPECT_TRUE(shell.registered_shortcuts().empty());
  shell.send_window_event("settings", WindowEventKind::focus_gained);
  EXPECT_TRUE(shell.registered_shortcuts().empty());
  shell.send_window_event("settings", WindowEventKind::focus_lost);
  EXPECT_EQ(shell.registered_shortcuts().size(), 3u);
  EXPECT_FALSE(state()->shortcuts_suspended);
}

TEST(TrayMenu, ItemsFollowTheSettings) {
  Settings settings = default_settings();
  settings.shortcut_restore = "Alt+Shift+9";
  const MenuModel menu = build_tray_menu(settings);
  // Seven entries: three actions, a separator, settings, a separator and quit, with separators
  // having an empty id and label.
  ASSERT_EQ(menu.size(), 7u);
  const std::vector<std::pair<std::string, std::string>> items = {
      {"protect", "Copia protetto"},         {"restore", "Ripristina"},
      {"screenshot", "Screenshot protetto"}, {"", ""},
      {"settings", "Impostazioni…"},         {"", ""},
      {"quit", "Esci da Velamark"}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(menu[i].id, items[i].first) << i;
    EXPECT_EQ(menu[i].label, items[i].second) << i;
    EXPECT_EQ(menu[i].kind,
              items[i].first.empty() ? MenuItem::Kind::separator : MenuItem::Kind::item);
  }
  // Protect keeps its default accelerator, restore shows the one from the settings, and the
  // settings entry gets none.
  EXPECT_EQ(menu[0].accelerator, "CommandOrControl+Control+Alt+P");
  EXPECT_EQ(menu[1].accelerator, "Alt+Shift+9");
  EXPECT_TRUE(menu[4].accelerator.empty());
}

TEST(AppMenu, ThreeSubmenusWithOneCustomItem) {
  const MenuModel menu = build_app_menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Velamark");
  EXPECT_EQ(menu[1].label, "Modifica");
  EXPECT_EQ(menu[2].label, "Finestra");
  EXPECT_EQ(menu[0].children.size(), 11u);
  EXPECT_EQ(menu[1].children.size(), 7u);
  EXPECT_EQ(menu[2].children.size(), 2u);
  EXPECT_EQ(menu[0].children[0].label, "Informazioni su Velamark");
  EXPECT_EQ(menu[0].children[0].about_name, "Velamark");
  EXPECT_EQ(menu[0].children[2].id, "app_settings");
  EXPECT_EQ(menu[0].children[2].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu[0].children[10].label, "Esci da Velamark");
  // Quitting from the menu bar goes through the handlers, as from the tray menu.
  EXPECT_EQ(menu[0].children[10].id, "quit");
  // Counts the children of kind item across all submenus; all but one child are of other kinds.
  int custom = 0;
  for (const auto& sub : menu)
    for (const auto& item : sub.children)
      custom += item.kind == MenuItem::Kind::item;
  EXPECT_EQ(custom, 1);
}

class MenuTest : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup().ok());
    shell.user_closes_window("settings");
  }
};

// Protect, screenshot and restore each start their action once, in click order, while an app_ id
// without a handler and an unknown id start nothing.
TEST_F(MenuTest, ClicksReachTheirEffectOnce) {
  shell.click_menu("protect");
  shell.click_menu("screenshot");
  shell.click_menu("restore");
  shell.click_menu("app_protect");  // an app_ id that means nothing
  shell.click_menu("something_else");
  EXPECT_EQ(started_actions(),
            (std::vector<Action>{Action::protect, Action::screenshot, Action::restore}));
  shell.click_menu("app_settings");  // reaches both handlers: opened, then brought forward
  ASSERT_TRUE(shell.window("settings"));
  shell.user_closes_window("settings");
  shell.click_menu("settings");
  ASSERT_TRUE(shell.window("settings"));
  EXPECT_TRUE(shell.exit_requests().empty());
  // Quit asks the shell to exit with code 0, and no earlier click made any exit request.
  shell.click_menu("quit");
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
}

}  // namespace
}  // namespace velamark
