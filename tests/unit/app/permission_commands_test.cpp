// request_permission, open_permission_settings and reset_permission with a scripted permission,
// the recording shell's URL opener and small reset programs of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/settings_file.hpp"
#include "app_fixture.hpp"
#include "command_helpers.hpp"

namespace velamark {
namespace {

using testing::AppFixture;
using testing::failure_of;
using testing::file_text;
using testing::wait_answered;

// The general security pane; the screen-recording pane is this address with a query appended, and
// the open command falls back to this one when the specific address fails.
const std::string kPane = "x-apple.systempreferences:com.apple.preference.security";
const std::string kScreenPane = kPane + "?Privacy_ScreenCapture";
// The scripted permission's answer before it is granted: a single entry, not granted and stale,
// which the request and reset tests expect on their first call.
const std::string kNotGranted = R"([{"id":"screen_recording","granted":false,"stale":true}])";

class PermissionCommandsTest : public AppFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(setup().ok()); }
  // The default arguments carry the only accepted id. A false `handled` means the settings window
  // has no such command; the wait covers commands answered on a worker, so the caller can read the
  // answer at once.
  testing::FakeShell::Call call(const std::string& command,
                                const std::string& args = R"({"id":"screen_recording"})") {
    auto page_call = shell.call_command("settings", command, args);
    EXPECT_TRUE(page_call.handled);
    EXPECT_TRUE(wait_answered(page_call));
    return page_call;
  }
  std::filesystem::path settings_path() { return dir / "config" / "settings.json"; }
  // A reset program that records its arguments and ends with `exit_code`.
  void use_reset_program(int exit_code) {
    // The script writes its arguments to `dir/args`, so the test can see what it was called with,
    // and exits with the given code; without the chmod it could not be run at all.
    const auto program = dir / "tccutil";
    testing::write_text(program, "#!/bin/sh\necho \"$@\" > '" + (dir / "args").string() +
                                     "'\nexit " + std::to_string(exit_code) + "\n");
    ::chmod(program.c_str(), 0755);
    // Pointing the state at the script makes reset_permission run it instead of the system's
    // program.
    state()->permission_reset_program = program.string();
  }
};

TEST_F(PermissionCommandsTest, RequestAsksTheSystemAndRemembersThatItAsked) {
  auto page_call = call("request_permission");
  ASSERT_TRUE(page_call.answer->ok);
  EXPECT_EQ(page_call.answer->json, kNotGranted);
  EXPECT_EQ(screen_access->requests, 1);
  // The flag is set in memory and also written to the settings file.
  EXPECT_TRUE(state()->settings.copy().permission_requested);
  EXPECT_TRUE(read_settings_file(settings_path())->permission_requested);

  // Each call asks the scripted permission again, so a grant shows in the very next answer.
  screen_access->granted = true;
  EXPECT_EQ(call("request_permission").answer->json,
            R"([{"id":"screen_recording","granted":true,"stale":false}])");
}

TEST_F(PermissionCommandsTest, ARequestWhoseFileCannotBeWrittenStillCounts) {
  std::filesystem::remove(settings_path());
  // A directory at the file's path makes the write fail; the request still answers the permission
  // list rather than an error, and the flag holds in memory.
  std::filesystem::create_directories(settings_path());
  EXPECT_EQ(call("request_permission").answer->json, kNotGranted);
  EXPECT_TRUE(state()->settings.copy().permission_requested);
}

TEST_F(PermissionCommandsTest, OnlyTheScreenRecordingIdIsAccepted) {
  // A missing id, another name, the wrong case, a number and null are each turned away by argument
  // parsing, so every command fails with the shell's own error.
  for (const char* args : {R"({})", R"({"id":"camera"})", R"({"id":"Screen_recording"})",
                           R"({"id":0})", R"({"id":null})"}) {
    for (const char* command :
         {"request_permission", "open_permission_settings", "reset_permission"})
      EXPECT_EQ(failure_of(call(command, args)), "(shell)") << command << " " << args;
  }
  // A refused id reaches neither the system nor the settings.
  EXPECT_EQ(screen_access->requests, 0);
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_FALSE(state()->settings.copy().permission_requested);
}

TEST_F(PermissionCommandsTest, OpenSettingsTriesThePanesInOrder) {
  // When the first address opens, nothing else is tried.
  EXPECT_EQ(call("open_permission_settings").answer->json, "null");
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{kScreenPane});

  // Where the specific address is not understood, the general pane.
  shell.set_url_handler([](const std::string& url) -> Status {
    if (url == kScreenPane)
      return AppError(ErrorCode::system_settings);
    return ok_status();
  });
  EXPECT_EQ(call("open_permission_settings").answer->json, "null");
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{kScreenPane, kPane}));

  // Once neither address opens, the failure reaches the page.
  shell.set_fail_open_url(true);
  EXPECT_EQ(failure_of(call("open_permission_settings")), "system_settings/null");
}

TEST_F(PermissionCommandsTest, AResetAsksAgainAndOpensTheScreenRecordingPane) {
  use_reset_program(0);
  auto page_call = call("reset_permission");
  ASSERT_TRUE(page_call.answer->ok) << page_call.answer->json;
  EXPECT_EQ(page_call.answer->json, kNotGranted);
  // The script received the reset subcommand, the service name and the app's identifier, in that
  // order.
  EXPECT_EQ(file_text(dir / "args"), "reset ScreenCapture it.velamark.desktopapp\n");
  // After a successful reset, the permission is requested again and the flag is saved.
  EXPECT_EQ(screen_access->requests, 1);
  EXPECT_TRUE(read_settings_file(settings_path())->permission_requested);
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{kScreenPane});

  // Neither pane opening does not spoil the reset.
  shell.set_fail_open_url(true);
  screen_access->granted = true;
  // The reset's answer is the fresh permission list even though no pane opened.
  EXPECT_EQ(call("reset_permission").answer->json,
            R"([{"id":"screen_recording","granted":true,"stale":false}])");
}

TEST_F(PermissionCommandsTest, AFailedResetChangesNothing) {
  use_reset_program(1);
  // A non-zero exit is reported as a reset failure naming the service.
  EXPECT_EQ(failure_of(call("reset_permission")), "permission_reset/ScreenCapture");
  // The system's own program is not on this machine: the same failure.
  state()->permission_reset_program = std::string(kTccutilPath);
  // This guards the premise: if the system program existed here, the call would really run it.
  ASSERT_FALSE(std::filesystem::exists(kTccutilPath));
  EXPECT_EQ(failure_of(call("reset_permission")), "permission_reset/ScreenCapture");
  // After a failed reset, nothing that follows a successful reset happens.
  EXPECT_EQ(screen_access->requests, 0);
  EXPECT_FALSE(state()->settings.copy().permission_requested);
  EXPECT_TRUE(shell.opened_urls().empty());
}

}  // namespace
}  // namespace velamark
