// The toast on the real shell with a web process that is slow or held up (SIGSTOP): the window
// stays off the screen while its page cannot load or draw, comes with its card drawn, and then
// stands its whole 4 s, not the rest of a timer that started before it was seen.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/toasts.hpp"
#include "app/windows.hpp"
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
  return !windows_shown(getpid(), "^Velamark$").empty();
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

bool file_has_line(const std::filesystem::path& file, const std::string& start) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) == 0)
      return true;
  }
  return false;
}

// What the screen shows where the toast's card goes: something else (the desktop below), the
// bare card (one flat colour: the page's ground with nothing drawn on it), or the drawn card.
enum class ToastLook { elsewhere, bare, drawn };

class ToastArea {
 public:
  // The card's inside (a few pixels in from its edge, which may carry a border) at the place
  // the toast goes on the primary monitor, with the page's ground colour.
  ToastArea(const Monitor& monitor, unsigned long ground) : ground_(ground) {
    const ToastPlace place = toast_position(monitor);
    x_ = place.x + kInset;
    y_ = place.y + kInset;
    display_ = XOpenDisplay(nullptr);
  }
  ~ToastArea() {
    if (display_)
      XCloseDisplay(display_);
  }
  ToastArea(const ToastArea&) = delete;
  ToastArea& operator=(const ToastArea&) = delete;

  // What shows now, and how many pixels of it are `mark` (a badge's colour).
  ToastLook look(unsigned long mark, long& marked) {
    marked = 0;
    if (!display_)
      return ToastLook::elsewhere;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x_, y_, kWidth, kHeight,
                              AllPlanes, ZPixmap);
    if (!image)
      return ToastLook::elsewhere;
    long ground = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
        ground += pixel == ground_;
        marked += pixel == mark;
      }
    }
    XDestroyImage(image);
    const long all = static_cast<long>(kWidth) * kHeight;
    // The card's text and badge take a few percent of it; the desktop below is not the card's
    // colour for the most part (a black root, or its half-white weave).
    if (ground * 1000 >= all * 995)
      return ToastLook::bare;
    if (ground * 100 >= all * 60)
      return ToastLook::drawn;
    return ToastLook::elsewhere;
  }

 private:
  static constexpr int kInset = 6;
  static constexpr int kWidth = 360 - 2 * kInset;
  static constexpr int kHeight = 92 - 2 * kInset;
  unsigned long ground_;
  int x_ = 0, y_ = 0;
  Display* display_ = nullptr;
};

// Every look of the toast's place until the card has been seen drawn for a moment (or `limit`
// has passed): how many of the samples showed the bare card, and how many a card with the badge
// colour `stale` (the toast before), and whether the drawn one came.
struct Watched {
  int bare = 0;
  int stale = 0;
  bool drawn = false;
};
Watched watch_toast(ToastArea& area, std::chrono::milliseconds limit,
                    unsigned long stale_badge = 0x1000000) {
  Watched seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<std::chrono::steady_clock::time_point> drawn_at;
  while (std::chrono::steady_clock::now() < end) {
    long stale = 0;
    const ToastLook look = area.look(stale_badge, stale);
    if (look == ToastLook::bare)
      ++seen.bare;
    if (look == ToastLook::drawn && stale >= 20)
      ++seen.stale;
    if (look == ToastLook::drawn && !drawn_at)
      drawn_at = std::chrono::steady_clock::now();
    if (drawn_at && std::chrono::steady_clock::now() - *drawn_at > 300ms)
      break;
  }
  seen.drawn = drawn_at.has_value();
  return seen;
}

// The toast goes on screen with its card drawn, never as a flat box of the card's colour that
// the text fills in a moment later: light and dark, with a web process that answers at once and
// with one held (SIGSTOP) after the page had loaded, so that it cannot draw the new toast until
// it is let go. The next toast, of another tone, comes with its own card, not the last one's.
// The screen where the toast goes is sampled as fast as the X server answers, from before the
// toast is shown until its card has been seen.
TEST(ToastFirstFrame, TheToastComesOnScreenWithItsCardDrawn) {
  struct Case {
    const char* name;
    bool dark;
    std::chrono::milliseconds hold;
  };
  const Case cases[] = {
      {"light", false, 0ms},
      {"dark", true, 0ms},
      {"dark, web process held 1.5 s", true, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto trace = dir / "trace.txt";
    if (c.dark)
      setenv("GTK_THEME", "Adwaita:dark", 1);
    setenv("VELAMARK_STARTUP_TRACE", trace.c_str(), 1);
    AppHarness h;
    h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
    const ToastPayload toast{
        Action::protect, true, std::nullopt, 3, {{"PERSON", 2}, {"IBAN", 1}}, {}};
    const ToastPayload failure{Action::protect, false, "timeout", 0, {}, {}};
    constexpr unsigned long kOkBadge = 0x047857;
    bool loaded = false, hidden = false;
    Watched held, seen, next;
    std::thread checker;
    const int code = h.run([&] {
      prepare_toast_page(*h.app);
      checker = std::thread([&] {
        const std::optional<Monitor> monitor = h.shell().primary_monitor();
        loaded = monitor && wait_for([&] { return file_has_line(trace, "page toast"); }, 30s);
        if (loaded) {
          ToastArea area(*monitor, c.dark ? 0x2c2c2e : 0xffffff);
          const pid_t web = c.hold > 0ms ? child_web_process() : 0;
          if (web > 0)
            ::kill(web, SIGSTOP);
          h.shell().post([&] { show_toast(*h.app, toast); });
          if (web > 0) {
            held = watch_toast(area, c.hold);
            ::kill(web, SIGCONT);
          }
          seen = watch_toast(area, 15s);
          h.shell().post_and_wait([&] { h.shell().hide_window(kToastLabel); });
          hidden = wait_for([] { return !toast_on_screen(); }, 10s);
          h.shell().post([&] { show_toast(*h.app, failure); });
          next = watch_toast(area, 15s, kOkBadge);
        }
        h.shell().exit(0);
      });
    });
    checker.join();
    unsetenv("VELAMARK_STARTUP_TRACE");
    unsetenv("GTK_THEME");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(loaded) << command_output("cat " + trace.string());
    EXPECT_EQ(held.bare, 0);
    EXPECT_FALSE(held.drawn);
    EXPECT_EQ(seen.bare, 0);
    EXPECT_TRUE(seen.drawn);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(next.bare, 0);
    EXPECT_EQ(next.stale, 0);
    EXPECT_TRUE(next.drawn);
  }
}

}  // namespace
}  // namespace velamark::testing
