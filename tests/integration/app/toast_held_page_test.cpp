// A toast whose web process is held up from its birth (SIGSTOP) on the real shell: the window
// stays off the screen while its page cannot load, comes once it has loaded, and then stands
// its whole 4 s, not the rest of a timer that started before it was seen.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

bool toast_on_screen() {
  return std::system(("xdotool search --onlyvisible --all --pid " + std::to_string(getpid()) +
                      " --name '^Velamark$' >/dev/null 2>&1")
                         .c_str()) == 0;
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
            web = child_web_process();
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

// The colour of the screen at the middle of the toast window, or -1.
long toast_middle_colour() {
  const std::string geometry =
      command_output("xdotool search --onlyvisible --all --pid " + std::to_string(getpid()) +
                     " --name '^Velamark$' getwindowgeometry --shell");
  auto field = [&](const std::string& name) {
    const auto at = geometry.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
  };
  const int x = field("X"), y = field("Y"), width = field("WIDTH"), height = field("HEIGHT");
  if (x < 0 || y < 0 || width <= 0 || height <= 0)
    return -1;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return -1;
  long colour = -1;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x + width / 2, y + height / 2,
                                1, 1, AllPlanes, ZPixmap)) {
    colour = static_cast<long>(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

bool file_has_line(const std::filesystem::path& file, const std::string& start) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) == 0)
      return true;
  }
  return false;
}

// The toast's page has loaded, and then its web process is held, so that the window goes on
// screen with a page that cannot draw: what shows meanwhile is the page's own ground (the dark
// card here), never a white box.
TEST(ToastHeldPage, AWindowWhosePageHasNotDrawnShowsThePagesGround) {
  TempDir dir;
  const auto trace = dir / "trace.txt";
  setenv("GTK_THEME", "Adwaita:dark", 1);
  setenv("VELAMARK_STARTUP_TRACE", trace.c_str(), 1);
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  long held_colour = -1;
  bool loaded = false, shown = false;
  std::thread checker;
  const int code = h.run([&] {
    prepare_toast_page(*h.app);
    checker = std::thread([&] {
      loaded = wait_for([&] { return file_has_line(trace, "page toast"); }, 30s);
      const pid_t web = child_web_process();
      if (loaded && web > 0 && ::kill(web, SIGSTOP) == 0) {
        h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
        shown = wait_for(toast_on_screen, 10s);
        // The window has been mapped: give the X server a moment to have it drawn by GTK.
        wait_for([&] { return (held_colour = toast_middle_colour()) >= 0; }, 5s);
        ::kill(web, SIGCONT);
      }
      h.shell().exit(0);
    });
  });
  checker.join();
  unsetenv("VELAMARK_STARTUP_TRACE");
  unsetenv("GTK_THEME");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(shown);
  EXPECT_EQ(held_colour, 0x2c2c2e) << std::hex << held_colour;
}

}  // namespace
}  // namespace velamark::testing
