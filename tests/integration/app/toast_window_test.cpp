// Each kind of toast on the real shell: the toast window's size and place on the screen
// (1280 x 800, no window manager), from a toast shown before its page is attached (a file handed
// over at start) through the tall toast and the pointing toast back to an ordinary one.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "program.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

std::string toast_geometry(pid_t pid) {
  return command_output("xdotool search --all --pid " + std::to_string(pid) +
                        " --name '^Velamark$' getwindowgeometry --shell 2>/dev/null");
}

std::string geometry_text(int x, int y, int width, int height) {
  return "X=" + std::to_string(x) + "\nY=" + std::to_string(y) +
         "\nWIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) + "\n";
}

TEST(ToastWindow, EveryKindOfToastHasItsSizeAndPlace) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T");
  const ToastPayload ordinary{Action::file, true, std::nullopt, 1, {}, {}};
  const ToastPayload tall{Action::screenshot, false, "capture_permission", 0, {}, {}};
  struct Step {
    const char* name;
    std::function<void()> show;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"ordinary, before the page", [&] { show_toast(*h.app, ordinary); },
       geometry_text(904, 36, 360, 92)},
      {"tall", [&] { show_toast(*h.app, tall); }, geometry_text(904, 36, 360, 128)},
      {"ordinary after a tall one", [&] { show_toast(*h.app, ordinary); },
       geometry_text(904, 36, 360, 92)},
      // No tray protocol tells where the icon is: the pointing toast stands 8 from the edge.
      {"pointing",
       [&] {
         dispatch_command(*h.app, "settings", "finish_onboarding", "{}",
                          PageReply([](bool, std::string) {}));
       },
       geometry_text(972, 34, 300, 104)},
      {"ordinary after the pointing one", [&] { show_toast(*h.app, ordinary); },
       geometry_text(904, 36, 360, 92)},
  };
  std::vector<std::string> seen(steps.size());
  std::thread checker;
  const int code = h.run([&] {
    // The first toast comes before the page is attached, as for a file handed over at start.
    steps[0].show();
    checker = std::thread([&] {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
          h.shell().post_and_wait(steps[i].show);
        // Wait for the window to take the expected geometry (or time out with what it has).
        const auto end = std::chrono::steady_clock::now() + 10s;
        do {
          seen[i] = toast_geometry(getpid());
          if (seen[i].find(steps[i].expected) != std::string::npos)
            break;
          std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
      }
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_NE(seen[i].find(steps[i].expected), std::string::npos) << steps[i].name << ":\n"
                                                                  << seen[i];
}

}  // namespace
}  // namespace velamark::testing
