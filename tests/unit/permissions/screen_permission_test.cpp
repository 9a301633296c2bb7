/*
 * Checks the screen-recording permission logic against a scripted ScreenCaptureAccess. It covers
 * when the permission counts as granted, how the status list serializes its stale flag, which
 * settings-pane addresses are returned, and how run_tccutil_reset runs a program. ScriptedAccess
 * lets each case fix the preflight answer and the window list. The ResetProgram fixture gives each
 * test a fresh temporary directory and writes executable shell scripts into it, which are passed
 * to run_tccutil_reset as the program to run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "permissions/screen_permission.hpp"

namespace velamark {
namespace {

namespace fs = std::filesystem;

class ScriptedAccess : public ScreenCaptureAccess {
 public:
  bool preflight() override { return preflight_answer; }
  void request() override { ++requests; }
  // A nullopt list means no window list could be read, and with a false preflight that case counts
  // as not granted.
  std::optional<std::vector<ScreenWindowInfo>> on_screen_windows() override { return windows; }

  bool preflight_answer = false;
  int requests = 0;
  std::optional<std::vector<ScreenWindowInfo>> windows;
};

// Passed as the caller's own process id, so windows owned by it never prove the permission.
constexpr std::int64_t kOwnPid = 4242;

TEST(ScreenPermission, GrantedByPreflightOrAnotherNamedWindowAtLayerZero) {
  struct Case {
    bool preflight;
    std::optional<std::vector<ScreenWindowInfo>> windows;
    bool granted;
  };
  // Going by the test's name, the window fields are owner pid, layer and whether it is named. Only
  // the last case grants without preflight, because pid 7 has a named window at layer 0. The
  // own-pid window, the unnamed one, and layers 25 and -1 each fail.
  const Case cases[] = {
      {true, std::nullopt, true},
      {false, std::nullopt, false},
      {false, std::vector<ScreenWindowInfo>{}, false},
      {false, std::vector<ScreenWindowInfo>{{kOwnPid, 0, true}}, false},
      {false, std::vector<ScreenWindowInfo>{{7, 0, false}}, false},
      {false, std::vector<ScreenWindowInfo>{{7, 25, true}}, false},
      {false, std::vector<ScreenWindowInfo>{{-1, -1, true}}, false},
      {false, std::vector<ScreenWindowInfo>{{kOwnPid, 0, true}, {7, 0, true}}, true},
  };
  // A fresh access object per case keeps answers from one case out of the next.
  for (const auto& c : cases) {
    ScriptedAccess access;
    access.preflight_answer = c.preflight;
    access.windows = c.windows;
    EXPECT_EQ(screen_recording_granted(access, kOwnPid), c.granted);
  }
}

TEST(ScreenPermission, StaleOnlyWhenAskedAndStillMissing) {
  ScriptedAccess access;
  // The last argument says the permission was asked for, and stale is true only when it was asked
  // for and is still not granted.
  EXPECT_EQ(to_compact_json(serialize_permissions(permission_statuses(access, kOwnPid, false))),
            R"([{"id":"screen_recording","granted":false,"stale":false}])");
  EXPECT_EQ(to_compact_json(serialize_permissions(permission_statuses(access, kOwnPid, true))),
            R"([{"id":"screen_recording","granted":false,"stale":true}])");
  access.preflight_answer = true;
  EXPECT_EQ(to_compact_json(serialize_permissions(permission_statuses(access, kOwnPid, true))),
            R"([{"id":"screen_recording","granted":true,"stale":false}])");
}

TEST(ScreenPermission, PaneAddressesInOrder) {
  // The deep link to the Screen Capture privacy list comes first, and the general security pane
  // follows it.
  EXPECT_EQ(privacy_pane_urls(),
            (std::vector<std::string>{
                "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                "x-apple.systempreferences:com.apple.preference.security"}));
}

class ResetProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velamark-tcc-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path, and a failed
    // ASSERT here skips the test body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string script(const std::string& name, const std::string& body) {
    fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // Owner read, write and execute let the script run directly through its /bin/sh line.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  fs::path dir;
};

TEST_F(ResetProgram, SucceedsOnlyOnExitZeroWithTheArgumentsInOrder) {
  std::string record = (dir / "args").string();
  auto ok = run_tccutil_reset("it.velamark.desktopapp",
                              script("ok", "echo \"$@\" > " + record + "; read x; exit 0"));
  EXPECT_TRUE(ok.ok());
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "reset ScreenCapture it.velamark.desktopapp");

  // A nonzero exit and a program that does not exist must produce this same error.
  const AppError failure(ErrorCode::permission_reset, "ScreenCapture");
  auto failed = run_tccutil_reset("id", script("fail", "exit 3"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), failure);
  auto missing = run_tccutil_reset("id", (dir / "absent").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), failure);
}

TEST_F(ResetProgram, HangingProgramIsKilledAtTheDeadline) {
  auto started = std::chrono::steady_clock::now();
  auto hung =
      run_tccutil_reset("id", script("hang", "exec sleep 30"), std::chrono::milliseconds(300));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), AppError(ErrorCode::permission_reset, "ScreenCapture"));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velamark
