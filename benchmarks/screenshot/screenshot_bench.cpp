// The protected screenshot as a user waits for it, beside another program's whole full-screen
// capture to the clipboard, in the same X session and the same run. Run it through
// benchmarks/screenshot/screenshot.sh, which makes the X server of each size, the signed-in
// settings and the keyring session; see benchmarks/README.md.
//
//   velamark_screenshot_bench VELAMARK RUNS OTHER_COMMAND...
//
// The screen shows a screenshot-like picture (the root window's background). The local HTTPS
// fake of the service runs in this process and answers at once with a protected picture of the
// screen's size that carries a block of a colour found nowhere else. Each run:
//  - Velamark: the screenshot shortcut is pressed; once the selection holds the pointer, the
//    whole screen is dragged, and the clock starts just before the button is released. Steps:
//    release → the request reached the service; → the review window on screen with its page
//    (Velamark's "shown review" mark); → the protected picture drawn in it (its colour seen
//    on the screen inside the review window). The window is then closed.
//  - the other program (`flameshot full -c` by default): from just before it is started to its
//    exit.
// The two take turns, the first run of each is a warm-up and is not counted; medians are printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "image/png_codec.hpp"
#include "screen_driver.hpp"
#include "screenshot_image.hpp"
#include "support/fake_service.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using velamark::Bytes;
using velamark::Json;
using velamark::RgbaImage;
using velamark::testing::FakeService;
using velamark::testing::RecordedRequest;
using velamark::testing::ScriptedReply;
using namespace velamark::bench;

// The marks are wall-clock nanoseconds since the epoch, as Velamark's own.
std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double ms(std::int64_t from, std::int64_t to) {
  return (to - from) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct VelamarkRun {
  double to_request = 0, to_shown = 0, to_drawn = 0;
  std::vector<std::pair<std::string, double>> marks;  // the program's own steps, from release
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s VELAMARK RUNS OTHER_COMMAND...\n", argv[0]);
    return 2;
  }
  const std::string velamark = argv[1];
  const int runs = std::atoi(argv[2]);
  const std::vector<std::string> other(argv + 3, argv + argc);

  // Windows come and go while they are looked at: their errors are expected and dropped.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: no X display\n");
    return 1;
  }
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  RgbaImage screen = velamark::bench::make_screenshot(width, height);
  paint_root(display, screen);

  auto service = FakeService::start();
  if (!service) {
    std::fprintf(stderr, "screenshot: the fake service did not start\n");
    return 1;
  }
  const ScriptedReply reply = ScriptedReply::json(200, redaction_reply(screen));
  std::atomic<std::int64_t> request_at{0};
  service->on_handler("POST", "/v1/images/redact", [&](const RecordedRequest&) {
    request_at = now_ns();
    return reply;
  });

  char trace_pattern[] = "/tmp/velamark-shot-trace-XXXXXX";
  const int trace_fd = mkstemp(trace_pattern);
  if (trace_fd < 0)
    return 1;
  close(trace_fd);
  const std::string trace = trace_pattern;
  const pid_t app = spawn(
      {velamark},
      {"VELAMARK_BASE_URL=" + service->base_url(), "SSL_CERT_FILE=" + service->ca_file().string(),
       "no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1", "VELAMARK_STARTUP_TRACE=" + trace},
      false);
  if (app < 0 || !wait_for([&] { return last_mark(trace, "tray").has_value(); }, 30s, 20ms)) {
    std::fprintf(stderr, "screenshot: Velamark did not start\n");
    if (app > 0)
      kill(app, SIGTERM);
    return 1;
  }
  std::this_thread::sleep_for(1s);

  auto velamark_run = [&]() -> std::optional<VelamarkRun> {
    request_at = 0;
    press_keys(display, {XK_Super_L, XK_Control_L, XK_Alt_L, XK_s});
    if (!wait_for([&] { return pointer_taken(display); }, 10s)) {
      std::fprintf(stderr, "screenshot: the selection did not start\n");
      return std::nullopt;
    }
    // The selection follows the pointer's motion, so it moves in steps.
    XTestFakeMotionEvent(display, -1, 0, 0, 0);
    XSync(display, False);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    // The selection looks at the button once a frame: it must see it down at the start.
    std::this_thread::sleep_for(100ms);
    for (int step = 1; step <= 8; ++step) {
      std::this_thread::sleep_for(20ms);
      XTestFakeMotionEvent(display, -1, (width - 1) * step / 8, (height - 1) * step / 8, 0);
      XSync(display, False);
    }
    std::this_thread::sleep_for(100ms);
    const std::int64_t released = now_ns();
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);

    Window review = None;
    if (!wait_for([&] { return (review = find_review_window(display)) != None; }, 20s, 1ms)) {
      std::fprintf(stderr, "screenshot: no review window\n");
      return std::nullopt;
    }
    int x = 0, y = 0;
    Window child;
    XWindowAttributes attributes;
    XGetWindowAttributes(display, review, &attributes);
    XTranslateCoordinates(display, review, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const int probe_w = std::min(attributes.width, width - x);
    const int probe_h = std::min(attributes.height, height - y);
    std::optional<std::int64_t> drawn;
    {
      ScreenProbe probe(display, probe_w, probe_h);
      // The marker block is a sixth of the picture's width and height at least, shrunk to fit.
      wait_for(
          [&] {
            if (probe.marker_pixels(x, y) >= 100)
              drawn = now_ns();
            return drawn.has_value();
          },
          20s, 1ms);
    }
    auto shown = last_mark(trace, "shown review");
    close_window(display, review);
    wait_for([&] { return find_review_window(display) == None; }, 10s, 10ms);
    if (!drawn || !shown || request_at == 0) {
      std::fprintf(stderr, "screenshot: a step was not seen (drawn %d, shown %d, request %d)\n",
                   bool(drawn), bool(shown), request_at != 0);
      return std::nullopt;
    }
    VelamarkRun run;
    run.to_request = ms(released, request_at);
    run.to_shown = ms(released, *shown);
    run.to_drawn = ms(released, *drawn);
    return run;
  };

  auto other_run = [&]() -> std::optional<double> {
    const std::int64_t started = now_ns();
    const pid_t pid = spawn(other, {}, true);
    if (pid < 0)
      return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::int64_t ended = now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::nullopt;
    return ms(started, ended);
  };

  std::vector<double> request, shown, drawn, others;
  int failures = 0;
  for (int i = 0; i <= runs && failures < 3; ++i) {
    const bool velamark_first = i % 2 == 0;
    std::optional<VelamarkRun> mine;
    std::optional<double> theirs;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == velamark_first)
        mine = velamark_run();
      else
        theirs = other_run();
      std::this_thread::sleep_for(700ms);
    }
    if (!mine || !theirs) {
      ++failures;
      std::fprintf(stderr, "screenshot: run %d failed (%s)\n", i, mine ? "other" : "velamark");
      continue;
    }
    std::printf("run %d%s: velamark %.1f ms (request %.1f, shown %.1f), other %.1f ms\n", i,
                i == 0 ? " (warm-up)" : "", mine->to_drawn, mine->to_request, mine->to_shown,
                *theirs);
    std::fflush(stdout);
    if (i == 0)
      continue;
    request.push_back(mine->to_request);
    shown.push_back(mine->to_shown - mine->to_request);
    drawn.push_back(mine->to_drawn - mine->to_shown);
    others.push_back(*theirs);
  }
  kill(app, SIGTERM);
  int status = 0;
  waitpid(app, &status, 0);
  std::remove(trace.c_str());
  XCloseDisplay(display);
  if (request.empty())
    return 1;

  std::vector<double> totals;
  for (std::size_t i = 0; i < request.size(); ++i)
    totals.push_back(request[i] + shown[i] + drawn[i]);
  const double total = median(totals), other_total = median(others);
  std::printf("\n%dx%d, median of %zu\n", width, height, totals.size());
  std::printf("  velamark: release -> picture drawn in the review  %7.1f ms\n", total);
  const std::pair<const char*, const std::vector<double>*> steps[] = {
      {"release -> request at the service", &request},
      {"request -> review window shown", &shown},
      {"shown -> picture drawn", &drawn}};
  for (const auto& [name, values] : steps) {
    const double m = median(*values);
    std::printf("    %-38s %7.1f ms  %3.0f %%\n", name, m, total > 0 ? 100 * m / total : 0);
  }
  std::string other_text;
  for (const auto& part : other)
    other_text += (other_text.empty() ? "" : " ") + part;
  std::printf("  %s: whole run  %7.1f ms\n", other_text.c_str(), other_total);
  std::printf("  ratio velamark / other: %.2f\n", other_total > 0 ? total / other_total : 0);
  return 0;
}
