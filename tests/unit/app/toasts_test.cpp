/*
 * Checks the toast window: where it sits on a monitor, how its payload becomes JSON, and how
 * showing it stores the payload, resizes, places and reveals the window, emits the payload to the
 * page and arms a hide timer. Showing raises a generation counter, and a hide timer that wakes to
 * find a newer generation leaves the window up. The fixture's fake clock lets tests step time by
 * the millisecond, and commands read the last toast or hide the window.
 */
#include <gtest/gtest.h>

#include "app/toasts.hpp"
#include "app/windows.hpp"
#include "app_fixture.hpp"

namespace velamark {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// Each expectation is the monitor's right edge minus 376 scaled pixels and its top plus 36 scaled
// pixels: at scale 2, 2880 − 752 = 2128 and y is 72; on the monitor at x 1920, 1920 + 1280 − 376 =
// 2824.
TEST(ToastPlacement, TopRightOfTheMonitorInPhysicalPixels) {
  EXPECT_EQ(toast_position(Monitor{"retina", 0, 0, 2880, 1800, 2.0}), (ToastPlace{2128, 72}));
  EXPECT_EQ(toast_position(Monitor{"hd", 0, 0, 1920, 1080, 1.0}), (ToastPlace{1544, 36}));
  EXPECT_EQ(toast_position(Monitor{"right", 1920, 0, 1280, 800, 1.0}), (ToastPlace{2824, 36}));
  EXPECT_EQ(toast_position(Monitor{"above", 0, -1080, 1920, 1080, 1.0}), (ToastPlace{1544, -1044}));
  // Fractional scales round halves away from zero.
  EXPECT_EQ(toast_position(Monitor{"frac", 0, 0, 1000, 800, 1.25}), (ToastPlace{530, 45}));
  // At 1.125 the top offset is 36 × 1.125 = 40.5, which rounds to 41, and adding the origin 1
  // gives 42; the left is 1 + 1000 − 423 = 578.
  EXPECT_EQ(toast_position(Monitor{"frac", 1, 1, 1000, 800, 1.125}), (ToastPlace{578, 42}));
}

// Counts are given with PHONE first but serialized in key order, a missing code becomes null, and
// an empty last field leaves the here key out entirely.
TEST(ToastJson, KeyOrderNullCodeAndSortedCounts) {
  ToastPayload toast{Action::protect, true, std::nullopt, 3, {{"PHONE", 1}, {"EMAIL", 2}}, {}};
  EXPECT_EQ(
      serialize_toast(toast),
      R"({"action":"protect","ok":true,"code":null,"count":3,"counts":{"EMAIL":2,"PHONE":1}})");
  ToastPayload here{Action::file, false, "capture_permission", 0, {}, 120};
  EXPECT_EQ(
      serialize_toast(here),
      R"({"action":"file","ok":false,"code":"capture_permission","count":0,"counts":{},"here":120})");
}

class ToastTest : public AppFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(setup().ok()); }
  // A payload is ok exactly when no error code is given.
  ToastPayload toast(std::optional<std::string> code = std::nullopt) {
    return ToastPayload{Action::restore, !code, code, 1, {}, {}};
  }
  bool toast_visible() { return shell.window("toast")->visible; }
  int sleeps = 0;
  // The running count makes each call wait for one more recorded sleep than the previous call,
  // that is, for the newest hide timer to be asleep.
  void wait_timer() { ASSERT_TRUE(clock->wait_for_sleeps(++sleeps)); }
};

TEST_F(ToastTest, ShowStoresSizesPlacesEmitsShowsAndHidesAfterFourSeconds) {
  show_toast(*app, toast());
  wait_timer();
  auto window = shell.window("toast");
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->height, 92);
  EXPECT_EQ(window->x, 1544);
  EXPECT_EQ(window->y, 36);
  auto emitted = shell.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].label, "toast");
  EXPECT_EQ(emitted[0].name, "toast");
  EXPECT_EQ(emitted[0].payload, serialize_toast(toast()));
  EXPECT_EQ(state()->toast_generation.load(), 1u);
  // One millisecond before the four-second timer ends, the window is still up.
  clock->advance(3999ms);
  EXPECT_TRUE(toast_visible());
  clock->advance(1ms);
  ASSERT_TRUE(clock->wait_for_no_sleepers());
  runtime.reset();  // the hide task has finished once the runtime has joined
  EXPECT_FALSE(toast_visible());
}

TEST_F(ToastTest, OnlyTheNewestToastsTimerHides) {
  show_toast(*app, toast());
  wait_timer();
  clock->advance(2s);
  show_toast(*app, toast("capture_permission"));  // tall: 128 high, 8 s
  wait_timer();
  EXPECT_EQ(shell.window("toast")->height, 128);
  clock->advance(2s);  // the first timer wakes at 4 s and finds a newer generation
  ASSERT_TRUE(clock->wait_for_sleepers_below(2));
  EXPECT_TRUE(toast_visible());
  show_toast(*app, toast());
  wait_timer();
  EXPECT_EQ(shell.window("toast")->height, 92);
  clock->advance(4s);  // 8 s: the third toast's own timer hides the window
  ASSERT_TRUE(clock->wait_for_sleepers_below(2));
  runtime.reset();
  EXPECT_FALSE(toast_visible());
}

TEST_F(ToastTest, LastToastAndHideCommands) {
  EXPECT_EQ(shell.call_command("toast", "get_last_toast").answer->json, "null");
  show_toast(*app, toast("network"));
  wait_timer();
  EXPECT_EQ(shell.call_command("toast", "get_last_toast").answer->json,
            serialize_toast(toast("network")));
  auto hide = shell.call_command("toast", "hide_toast");
  EXPECT_EQ(hide.answer->json, "null");
  EXPECT_FALSE(toast_visible());
  // Hiding by command does not raise the generation.
  EXPECT_EQ(state()->toast_generation.load(), 1u);
}

TEST_F(ToastTest, WithoutAWindowTheToastIsStillStored) {
  shell.user_closes_window("toast");
  shell.set_fail_window_creation(true);
  show_toast(*app, toast());
  // Even when the window cannot be created, the generation and the last toast are still updated,
  // and hiding answers null rather than failing.
  EXPECT_EQ(state()->toast_generation.load(), 1u);
  EXPECT_TRUE(state()->last_toast.copy().has_value());
  EXPECT_EQ(shell.call_command("toast", "hide_toast").answer->json, "null");
}

}  // namespace
}  // namespace velamark
