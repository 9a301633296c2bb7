/*
 * Tests the command table and the dispatcher: kCommandNames and its task subset, exact parsing of
 * action names, and page calls sent through the fake shell to bodies registered on the app. The
 * fixture registers bodies for three commands that record what they read. Answers are checked in
 * four forms: JSON null for success, a bare JSON string when the arguments cannot be read and the
 * body never runs, a code/detail object for an AppError, and an answer produced off the test's
 * thread for task commands.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/commands.hpp"
#include "app_fixture.hpp"

namespace velamark {
namespace {

using testing::AppFixture;

// The size comes from a set, so a repeated name in kCommandNames would count as fewer than 23.
TEST(CommandNames, TwentyThreeDistinctNamesFiveOfThemTasks) {
  std::set<std::string_view> names(kCommandNames.begin(), kCommandNames.end());
  EXPECT_EQ(names.size(), 23u);
  int tasks = 0;
  for (auto name : kCommandNames)
    tasks += is_task_command(name);
  EXPECT_EQ(tasks, 5);
  for (auto name : {"login", "copy_review", "save_review", "preview_review", "reset_permission"})
    EXPECT_TRUE(is_task_command(name)) << name;
  // Wrong case, a trailing space, a missing underscore, the empty name and a shell-prefixed name
  // all fail, so names must match byte for byte.
  for (auto name : {"Get_state", "get_state ", "getstate", "", "shell:close_window"})
    EXPECT_FALSE(is_command_name(name)) << name;
}

TEST(ParseAction, ExactNamesOnly) {
  std::string reason;
  EXPECT_EQ(parse_action(Json("file"), &reason), Action::file);
  EXPECT_EQ(parse_action(Json("screenshot"), &reason), Action::screenshot);
  EXPECT_FALSE(parse_action(Json("Protect"), &reason));
  // The reason lists the accepted spellings in this order; only that substring is checked.
  EXPECT_NE(reason.find("protect, restore, screenshot, file"), std::string::npos);
  EXPECT_FALSE(parse_action(Json(2), &reason));
  EXPECT_FALSE(parse_action(Json(nullptr), &reason));
}

class DispatcherTest : public AppFixture {
 protected:
  void SetUp() override {
    // The ASSERT ends SetUp before app is used if setup() fails.
    ASSERT_TRUE(setup().ok());
    // Bodies that echo what they read, standing in for bodies other layers register.
    app->commands().add("run_action", [this](CommandCall& call) -> CommandResult {
      auto action = call.action("action");
      // The dispatcher already rejects an unreadable action before the body runs, as the test
      // below shows with ran staying empty.
      if (!action)
        return Json(nullptr);
      ran.push_back(std::string(action_name(*action)));
      return Json(nullptr);
    });
    app->commands().add("set_launch_at_login", [](CommandCall& call) -> CommandResult {
      auto state = call.state();
      auto enabled = call.boolean("enabled");
      if (!state || !enabled)
        return Json(nullptr);
      // Reached only when both arguments read, so this error object is proof that the body ran.
      return AppError(ErrorCode::storage, "login_item");
    });
    app->commands().add("preview_review", [this](CommandCall&) -> CommandResult {
      // Kept so the task test can compare it with the test's own thread.
      task_thread = std::this_thread::get_id();
      return Json("data:image/png;base64,");
    });
  }
  std::vector<std::string> ran;
  std::thread::id task_thread;
};

TEST_F(DispatcherTest, NamesAreComparedExactlyAndBodilessNamesAreNotFound) {
  EXPECT_FALSE(shell.call_command("settings", "Run_action", R"({"action":"file"})").handled);
  EXPECT_FALSE(shell.call_command("settings", "run_action ", R"({"action":"file"})").handled);
  {
    // A known name whose body this build lacks is not found either.
    App bare(shell, *runtime);
    PageReply reply([](bool, std::string) {});
    EXPECT_FALSE(dispatch_command(bare, "settings", "get_state", "{}", reply));
  }
  // add refuses a name that is not in kCommandNames.
  EXPECT_FALSE(app->commands().add("not_a_command", [](CommandCall&) { return Json(1); }));
  // The extra key is ignored; only action is read.
  auto call = shell.call_command("settings", "run_action", R"({"action":"file","extra":1})");
  ASSERT_TRUE(call.handled);
  EXPECT_TRUE(call.answer->ok);
  EXPECT_EQ(call.answer->json, "null");
  EXPECT_EQ(ran, std::vector<std::string>{"file"});
}

TEST_F(DispatcherTest, UnreadableArgumentsAreTheShellsOwnErrorAndTheBodyDoesNotRun) {
  // A wrong-case name, a number, a missing key, a non-object and text that is not JSON each fail
  // before the body runs.
  for (const char* args : {R"({"action":"Protect"})", R"({"action":2})", "{}", "[1]", "nonsense"}) {
    auto call = shell.call_command("settings", "run_action", args);
    ASSERT_TRUE(call.handled);
    ASSERT_TRUE(call.answer->answered);
    EXPECT_FALSE(call.answer->ok);
    auto value = parse_json_strict(call.answer->json);
    ASSERT_TRUE(value.ok()) << call.answer->json;
    EXPECT_TRUE(value.value().is_string()) << args;
  }
  EXPECT_TRUE(ran.empty());
  // The string "true" is not a boolean, so the answer is the shell's string error, and it names
  // the argument.
  auto call = shell.call_command("settings", "set_launch_at_login", R"({"enabled":"true"})");
  EXPECT_NE(call.answer->json.find("enabled"), std::string::npos);
  EXPECT_EQ(call.answer->json.front(), '"');
}

TEST_F(DispatcherTest, AppErrorsAreCodeAndDetailObjects) {
  auto call = shell.call_command("settings", "set_launch_at_login", R"({"enabled":true})");
  EXPECT_FALSE(call.answer->ok);
  EXPECT_EQ(call.answer->json, R"({"code":"storage","detail":"login_item"})");
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromAWorker) {
  auto call = shell.call_command("review", "preview_review", R"({})");
  ASSERT_TRUE(call.handled);
  // Resetting the runtime joins its workers, so the answer is certain to be there without polling.
  runtime.reset();  // the task has run and answered once the runtime has joined
  ASSERT_TRUE(call.answer->answered);
  EXPECT_EQ(call.answer->json, "\"data:image/png;base64,\"");
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST(DispatcherWithoutState, StateCommandsAnswerTheShellsError) {
  testing::FakeShell shell;
  Runtime runtime;
  App app(shell, runtime);
  // Handlers are registered but the app has no state, so a command that needs state answers with a
  // JSON string, which is the shell's error form.
  register_app_handlers(app);
  auto call = shell.call_command("settings", "get_last_toast");
  ASSERT_TRUE(call.handled);
  EXPECT_FALSE(call.answer->ok);
  EXPECT_EQ(call.answer->json.front(), '"');
}

}  // namespace
}  // namespace velamark
