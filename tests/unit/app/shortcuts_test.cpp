/*
 * Checks how the configured global shortcuts map to actions and how they are registered with the
 * shell. Matching is tested directly on a Settings record: a combination spelled with other
 * modifier names or letter case must still match, and a field that does not parse matches nothing.
 * The fixture tests run against the test shell. They press keys, mark combinations as held by
 * another program and call the suspend and resume commands through the dispatcher. They then
 * compare the shortcuts the shell holds, in registration order, with what they expect.
 */
#include <gtest/gtest.h>

#include "app/shortcuts.hpp"
#include "app_fixture.hpp"

namespace velamark {
namespace {

using testing::AppFixture;

// The three combinations that default settings register, in protect, restore and screenshot order.
// The registration tests compare the shell's registered list against this vector.
const std::vector<std::string> kDefaults = {"CommandOrControl+Control+Alt+P",
                                            "CommandOrControl+Control+Alt+R",
                                            "CommandOrControl+Control+Alt+S"};

TEST(ShortcutMatch, SameCombinationWrittenDifferentlyMatches) {
  Settings settings = default_settings();
  // Other spellings of the same modifiers (Super, Ctrl, lower case, option) must resolve to the
  // same action as the canonical text stored in the settings.
  EXPECT_EQ(shortcut_action_for(settings, "Super+Ctrl+Alt+P"), Action::protect);
  EXPECT_EQ(shortcut_action_for(settings, "cmdorctrl+control+option+s"), Action::screenshot);
  // Fewer modifiers make a different combination, so no action is returned.
  EXPECT_FALSE(shortcut_action_for(settings, "Ctrl+Alt+P"));
  settings.shortcut_protect = "not a shortcut";
  // Once the protect field no longer parses, even its old default text maps to nothing, while the
  // restore field on the next line keeps working.
  EXPECT_FALSE(shortcut_action_for(settings, "CommandOrControl+Control+Alt+P"));
  EXPECT_EQ(shortcut_action_for(settings, "CommandOrControl+Control+Alt+R"), Action::restore);
}

class ShortcutTest : public AppFixture {
 protected:
  // Every fixture test starts from a successful setup, which has already registered the default
  // shortcuts.
  void SetUp() override { ASSERT_TRUE(setup().ok()); }
};

TEST_F(ShortcutTest, PressesStartActionsAndReleasesDoNot) {
  shell.press_shortcut("CommandOrControl+Control+Alt+P", true);
  // The release event (false) of the same combination must not start a second protect; only the
  // two presses appear.
  shell.press_shortcut("CommandOrControl+Control+Alt+P", false);
  shell.press_shortcut("CommandOrControl+Control+Alt+S", true);
  EXPECT_EQ(started_actions(), (std::vector<Action>{Action::protect, Action::screenshot}));
}

TEST_F(ShortcutTest, TakenShortcutRollsBackToThePreviousSet) {
  Settings next = default_settings();
  next.shortcut_protect = "Ctrl+Alt+1";
  next.shortcut_screenshot = "Ctrl+Alt+3";
  shell.set_taken_shortcuts({"Ctrl+Alt+3"});
  const Settings previous = default_settings();
  // Only screenshot is taken, so protect's new text registered first and screenshot then failed,
  // forcing a rollback to the previous record.
  Status status = register_shortcuts(*app, next, &previous);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError(ErrorCode::invalid_settings, "taken:shortcut_screenshot"));
  // After the rollback the shell holds exactly the previous defaults, with nothing from the new
  // set left over.
  EXPECT_EQ(shell.registered_shortcuts(), kDefaults);

  // Without a previous set what registered before the failure stays.
  status = register_shortcut_set(shell, next, nullptr);
  EXPECT_EQ(status.error().detail, "taken:shortcut_screenshot");
  // Protect came from the new set, and restore kept its unchanged default text. Screenshot is
  // simply missing because registration stopped at it.
  EXPECT_EQ(shell.registered_shortcuts(),
            (std::vector<std::string>{"Ctrl+Alt+1", "CommandOrControl+Control+Alt+R"}));
}

TEST_F(ShortcutTest, TextThatDoesNotParseIsInvalidWithoutRollback) {
  Settings next = default_settings();
  next.shortcut_restore = "Ctrl+Alt+NoSuchKey";
  const Settings previous = default_settings();
  Status status = register_shortcut_set(shell, next, &previous);
  // A text that does not parse is reported as invalid rather than taken, and the previous set is
  // not put back even though one was passed.
  EXPECT_EQ(status.error(), AppError(ErrorCode::invalid_settings, "invalid:shortcut_restore"));
  // Only protect, the field registered before restore, stays registered; the registration stops at
  // the invalid field.
  EXPECT_EQ(shell.registered_shortcuts(),
            std::vector<std::string>{"CommandOrControl+Control+Alt+P"});
}

TEST_F(ShortcutTest, SuspendAndResume) {
  // Resume without a suspend registers nothing.
  shell.clear_calls();
  EXPECT_EQ(shell.call_command("settings", "resume_shortcuts").answer->json, "null");
  EXPECT_TRUE(shell.calls().size() == 1u);  // only the call itself

  // Suspending sets the flag in the app state and unregisters every shortcut, so a press that
  // follows starts nothing.
  EXPECT_EQ(shell.call_command("settings", "suspend_shortcuts").answer->json, "null");
  EXPECT_TRUE(state()->shortcuts_suspended);
  EXPECT_TRUE(shell.registered_shortcuts().empty());
  shell.press_shortcut("CommandOrControl+Control+Alt+P");
  EXPECT_TRUE(started_actions().empty());

  EXPECT_EQ(shell.call_command("settings", "resume_shortcuts").answer->json, "null");
  EXPECT_FALSE(state()->shortcuts_suspended);
  EXPECT_EQ(shell.registered_shortcuts(), kDefaults);
  // A second resume after a successful one changes nothing and again answers null.
  EXPECT_EQ(shell.call_command("settings", "resume_shortcuts").answer->json, "null");

  // A failing resume reports its error and stays suspended.
  shell.call_command("settings", "suspend_shortcuts");
  shell.set_taken_shortcuts({"CommandOrControl+Control+Alt+R"});
  auto call = shell.call_command("settings", "resume_shortcuts");
  // The failed resume answers with the error's code and detail as JSON, and the flag stays set so
  // a later resume can retry.
  EXPECT_EQ(call.answer->json, R"({"code":"invalid_settings","detail":"taken:shortcut_restore"})");
  EXPECT_TRUE(state()->shortcuts_suspended);
}

}  // namespace
}  // namespace velamark
