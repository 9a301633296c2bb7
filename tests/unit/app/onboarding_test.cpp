// finish_onboarding: the settings write, the settings window, and the toast that points at the
// tray icon with its placement arithmetic and its timer.
#include <gtest/gtest.h>

#include "app/onboarding.hpp"
#include "app/settings_file.hpp"
#include "app_fixture.hpp"
#include "command_helpers.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::failure_of;

TEST(PointingToastPlace, UnderTheTrayIconWithinTheMonitorsMargins) {
  const Monitor retina{"retina", 0, 0, 2880, 1800, 2.0};
  const struct {
    const char* name;
    Monitor monitor;
    std::optional<ScreenRect> tray;
    PointingPlace expected;
  } cases[] = {
      // Centred under the icon: anchor 2422, left 2122.
      {"icon", retina, ScreenRect{2400, 0, 44, 48}, {2122, 56, 150}},
      // No icon rectangle: anchor 2880 - 80, left 2500 lowered to 2880 - 600 - 16.
      {"no icon", retina, std::nullopt, {2264, 68, 268}},
      // At the far right the toast stops at the margin and the arrow moves right, to 284 at most.
      {"far right", retina, ScreenRect{2840, 0, 40, 48}, {2264, 56, 284}},
      {"near right", retina, ScreenRect{2700, 0, 40, 48}, {2264, 56, 228}},
      // At the far left it stops at the left margin and the arrow moves left, to 16 at least.
      {"far left", retina, ScreenRect{0, 0, 20, 48}, {16, 56, 16}},
      {"near left", retina, ScreenRect{100, 0, 40, 48}, {16, 56, 52}},
      // A second monitor left of the first: negative coordinates.
      {"left monitor", Monitor{"left", -1440, 0, 1440, 900, 1.0}, std::nullopt, {-308, 34, 268}},
      // Fractional scale: the vertical 37.5 + 5 rounds half away from zero.
      {"fractional", Monitor{"frac", 0, 0, 2400, 1500, 1.25}, std::nullopt, {2015, 43, 268}},
      // Narrower than the toast and both margins: the left margin holds.
      {"narrow", Monitor{"narrow", 100, 0, 600, 800, 2.0}, std::nullopt, {116, 68, 252}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pointing_toast_place(c.monitor, c.tray), c.expected) << c.name;
}

class FinishOnboardingTest : public AppFixture {
 protected:
  void SetUp() override {
    shell.set_monitors({Monitor{"retina", 0, 0, 2880, 1800, 2.0}});
    ASSERT_TRUE(setup().ok());  // nobody signed in: the settings window is open
  }
  testing::FakeShell::Call finish() { return shell.call_command("settings", "finish_onboarding"); }
  bool toast_visible() { return shell.window("toast")->visible; }
  std::filesystem::path settings_path() { return dir / "config" / "settings.json"; }
  int sleeps = 0;
  void wait_timer() { ASSERT_TRUE(clock->wait_for_sleeps(++sleeps)); }
};

TEST_F(FinishOnboardingTest, SavesClosesTheSettingsAndPointsAtTheTray) {
  shell.set_tray_rect(ScreenRect{2400, 0, 44, 48});
  ASSERT_TRUE(shell.window("settings"));
  auto call = finish();
  ASSERT_TRUE(call.answer->ok);
  EXPECT_EQ(call.answer->json, "null");
  wait_timer();

  EXPECT_TRUE(state()->settings.copy().onboarded);
  EXPECT_TRUE(read_settings_file(settings_path())->onboarded);
  EXPECT_FALSE(shell.window("settings"));

  auto toast = shell.window("toast");
  EXPECT_TRUE(toast->visible);
  EXPECT_EQ(toast->width, 300);
  EXPECT_EQ(toast->height, 104);
  EXPECT_EQ(toast->x, 2122);
  EXPECT_EQ(toast->y, 56);
  const std::string payload =
      R"({"action":"protect","ok":true,"code":null,"count":0,"counts":{},"here":150})";
  ASSERT_FALSE(shell.emitted().empty());
  EXPECT_EQ(shell.emitted().back().label, "toast");
  EXPECT_EQ(shell.emitted().back().payload, payload);
  EXPECT_EQ(shell.call_command("toast", "get_last_toast").answer->json, payload);
  EXPECT_EQ(state()->toast_generation.load(), 1u);
}

TEST_F(FinishOnboardingTest, TheNewerToastsTimerIsTheOneThatHides) {
  finish();
  wait_timer();
  EXPECT_EQ(shell.window("toast")->x, 2264);  // no tray rectangle: the fallback position
  clock->advance(5s);
  finish();  // again, as the page may
  wait_timer();
  clock->advance(3s);  // 8 s: the first timer finds a newer toast and leaves it
  ASSERT_TRUE(clock->wait_for_sleepers_below(2));
  EXPECT_TRUE(toast_visible());
  clock->advance(4999ms);
  EXPECT_TRUE(toast_visible());
  clock->advance(1ms);  // 13 s: the second one hides it
  ASSERT_TRUE(clock->wait_for_no_sleepers());
  runtime.reset();
  EXPECT_FALSE(toast_visible());
}

TEST_F(FinishOnboardingTest, AFailedWriteIsReportedAndNothingElseHappens) {
  std::filesystem::remove(settings_path());
  std::filesystem::create_directories(settings_path());  // a folder where the file should be
  EXPECT_EQ(failure_of(finish()), "storage/null");
  EXPECT_TRUE(state()->settings.copy().onboarded);  // stays set in memory
  EXPECT_TRUE(shell.window("settings"));
  EXPECT_EQ(state()->toast_generation.load(), 0u);
  EXPECT_FALSE(shell.window("toast")->visible);
}

TEST_F(FinishOnboardingTest, WithoutAMonitorNothingIsShownButTheGenerationMoved) {
  shell.set_monitors({});
  EXPECT_EQ(finish().answer->json, "null");
  EXPECT_EQ(state()->toast_generation.load(), 1u);
  EXPECT_FALSE(shell.window("toast")->visible);
  EXPECT_TRUE(shell.emitted().empty());
}

}  // namespace
}  // namespace velamark
