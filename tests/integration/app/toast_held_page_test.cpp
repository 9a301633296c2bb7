// A toast whose web process is held up from its birth (SIGSTOP) on the real shell: the window
// stays off the screen while its page cannot load, comes once it has loaded, and then stands
// its whole 4 s, not the rest of a timer that started before it was seen.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "program.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

bool toast_on_screen() {
  return std::system(("xdotool search --onlyvisible --all --pid " + std::to_string(getpid()) +
                      " --name '^Velamark$' >/dev/null 2>&1")
                         .c_str()) == 0;
}

// The web process this program started, once there is one.
pid_t web_process() {
  const std::string out = command_output("pgrep -P " + std::to_string(getpid()) +
                                         " -f WebKitWebProcess 2>/dev/null | head -1");
  return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

TEST(ToastHeldPage, TheToastWaitsForItsPageAndThenStandsItsWholeTime) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  bool shown_while_held = false;
  bool shown_after_release = false;
  std::chrono::milliseconds stood{0};
  std::thread checker;
  const int code = h.run([&] {
    show_toast(*h.app, toast);
    checker = std::thread([&] {
      pid_t web = 0;
      wait_for(
          [&] {
            web = web_process();
            return web > 0 && ::kill(web, SIGSTOP) == 0;
          },
          10s);
      // Held for 6 s from its birth: the window must not show meanwhile.
      shown_while_held = wait_for(toast_on_screen, 6s);
      if (web > 0)
        ::kill(web, SIGCONT);
      shown_after_release = wait_for(toast_on_screen, 20s);
      const auto on = std::chrono::steady_clock::now();
      wait_for([] { return !toast_on_screen(); }, 20s);
      stood = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - on);
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(shown_while_held);
  EXPECT_TRUE(shown_after_release);
  // 4 s from when it came on screen (the checks themselves take a little of it).
  EXPECT_GE(stood.count(), 3500);
  EXPECT_LE(stood.count(), 8000);
}

}  // namespace
}  // namespace velamark::testing
