// What a run of protected screenshots leaves in Velamark's own process: the anonymous memory
// (RssAnon) of the program's process before any screenshot, after the first review was closed
// and after the last one, and the PSS of its whole tree (the program, its page helper and web
// processes) after each review, by process, for one or more builds side by side in the same X
// session. Run it
// through benchmarks/screenshot/review_memory.sh, which makes the X server, the signed-in
// settings and the keyring session; see benchmarks/README.md.
//
//   velamark_review_memory_bench REVIEWS VELAMARK [VELAMARK...]
//
// The screen shows a screenshot-like picture; the local HTTPS fake of the service runs in this
// process and answers at once with a protected picture of the screen's size. Each review: the
// screenshot shortcut is pressed, the whole screen is dragged, the protected picture is waited
// for in the review window (its marker colour seen on the screen), and the window is closed.
// Each build runs in a fresh process; the builds take turns in the order given.
#include <fcntl.h>
#include <signal.h>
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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "image/png_codec.hpp"
#include "process_tree.hpp"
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

// The process's resident anonymous memory in KiB, -1 when it cannot be read.
long rss_anon_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0)
      return std::stol(line.substr(8));
  }
  return -1;
}

double mib(long long kib) {
  return kib / 1024.0;
}

// The PSS of the tree rooted at `pid` in KiB, and a "NAME=MiB ..." line of it by process name.
struct TreeMemory {
  long long pss = -1;
  std::string by_name;
};
TreeMemory tree_memory(pid_t pid) {
  std::map<std::string, long long> named;
  TreeMemory tree{0, {}};
  for (int member : process_tree(pid)) {
    const long long pss = pss_kib(member);
    tree.pss += pss;
    named[process_name(member)] += pss;
  }
  char part[96];
  for (const auto& [name, pss] : named) {
    std::snprintf(part, sizeof part, "%s%s=%.1f", tree.by_name.empty() ? "" : " ", name.c_str(),
                  mib(pss));
    tree.by_name += part;
  }
  return tree;
}

struct MemoryRun {
  std::string velamark;
  long start = -1, after_first = -1, after_last = -1, settled = -1;
  long long tree_start = -1, tree_first = -1, tree_last = -1, tree_settled = -1;
  int reviews = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REVIEWS VELAMARK [VELAMARK...]\n", argv[0]);
    return 2;
  }
  const int reviews = std::atoi(argv[1]);
  const std::vector<std::string> builds(argv + 2, argv + argc);

  // Windows come and go while they are looked at: their errors are expected and dropped.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "review memory: no X display\n");
    return 1;
  }
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  RgbaImage screen = velamark::bench::make_screenshot(width, height);
  paint_root(display, screen);

  auto service = FakeService::start();
  if (!service) {
    std::fprintf(stderr, "review memory: the fake service did not start\n");
    return 1;
  }
  const ScriptedReply reply = ScriptedReply::json(200, redaction_reply(screen));
  service->on_handler("POST", "/v1/images/redact", [&](const RecordedRequest&) { return reply; });

  // One review, from the shortcut to the closed window; false when a step was not seen.
  auto review_once = [&]() -> bool {
    press_keys(display, {XK_Super_L, XK_Control_L, XK_Alt_L, XK_s});
    if (!wait_for([&] { return pointer_taken(display); }, 20s)) {
      std::fprintf(stderr, "review memory: the selection did not start\n");
      return false;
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
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);

    Window review = None;
    if (!wait_for([&] { return (review = find_review_window(display)) != None; }, 30s, 5ms)) {
      std::fprintf(stderr, "review memory: no review window\n");
      return false;
    }
    int x = 0, y = 0;
    Window child;
    XWindowAttributes attributes;
    XGetWindowAttributes(display, review, &attributes);
    XTranslateCoordinates(display, review, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    bool drawn = false;
    {
      ScreenProbe probe(display, std::min(attributes.width, width - x),
                        std::min(attributes.height, height - y));
      drawn = wait_for([&] { return probe.marker_pixels(x, y) >= 100; }, 30s, 5ms);
    }
    close_window(display, review);
    const bool closed = wait_for([&] { return find_review_window(display) == None; }, 10s, 10ms);
    if (!drawn || !closed)
      std::fprintf(stderr, "review memory: picture %s, window %s\n", drawn ? "drawn" : "not drawn",
                   closed ? "closed" : "still open");
    return drawn && closed;
  };

  std::vector<MemoryRun> results;
  int status = 0;
  for (const std::string& velamark : builds) {
    char trace_pattern[] = "/tmp/velamark-memory-trace-XXXXXX";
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
      std::fprintf(stderr, "review memory: %s did not start\n", velamark.c_str());
      if (app > 0) {
        kill(app, SIGTERM);
        waitpid(app, nullptr, 0);
      }
      std::remove(trace.c_str());
      status = 1;
      continue;
    }
    // Whatever the start left to finish is done before the first figure.
    std::this_thread::sleep_for(3s);
    MemoryRun run;
    run.velamark = velamark;
    auto last_closed = std::chrono::steady_clock::now();
    run.start = rss_anon_kib(app);
    run.tree_start = tree_memory(app).pss;
    for (int i = 0; i < reviews; ++i) {
      if (!review_once()) {
        status = 1;
        break;
      }
      ++run.reviews;
      last_closed = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(300ms);
      const long now = rss_anon_kib(app);
      const TreeMemory tree = tree_memory(app);
      if (i == 0) {
        run.after_first = now;
        run.tree_first = tree.pss;
      }
      run.after_last = now;
      run.tree_last = tree.pss;
      std::printf("  %s review %d: RssAnon %.1f MiB, tree PSS %.1f MiB (%s)\n", velamark.c_str(),
                  i + 1, mib(now), mib(tree.pss), tree.by_name.c_str());
      std::fflush(stdout);
    }
    // Anything the program lets go of on its own time has gone by then; the tree on the way
    // shows when the web process lets go of the reviews' pictures.
    for (int second : {1, 2, 4, 7}) {
      std::this_thread::sleep_until(last_closed + std::chrono::seconds(second));
      const TreeMemory tree = tree_memory(app);
      std::printf("  %s %d s later: tree PSS %.1f MiB (%s)\n", velamark.c_str(), second,
                  mib(tree.pss), tree.by_name.c_str());
    }
    std::this_thread::sleep_until(last_closed + 10s);
    run.settled = rss_anon_kib(app);
    const TreeMemory settled = tree_memory(app);
    run.tree_settled = settled.pss;
    std::printf("  %s 10 s later: tree PSS %.1f MiB (%s)\n", velamark.c_str(), mib(settled.pss),
                settled.by_name.c_str());
    results.push_back(run);
    // The mappings behind the figure, to tell the allocator's heaps from the script engine's.
    if (const char* folder = std::getenv("SMAPS_FOLDER")) {
      std::ifstream in("/proc/" + std::to_string(app) + "/smaps");
      std::ofstream out(std::string(folder) + "/smaps-" + std::to_string(results.size()));
      out << in.rdbuf();
    }
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    std::remove(trace.c_str());
  }
  XCloseDisplay(display);

  std::printf("\n%dx%d, %d reviews, Velamark's anonymous memory (RssAnon, MiB)\n", width, height,
              reviews);
  std::printf("  %-10s %-10s %-10s %-10s %-14s %-14s  %s\n", "start", "after 1", "after last",
              "10 s later", "last - start", "last - first", "build");
  for (const MemoryRun& run : results) {
    std::printf("  %-10.1f %-10.1f %-10.1f %-10.1f %-14.1f %-14.1f  %s (%d reviews)\n",
                mib(run.start), mib(run.after_first), mib(run.after_last), mib(run.settled),
                mib(run.settled - run.start), mib(run.settled - run.after_first),
                run.velamark.c_str(), run.reviews);
  }
  std::printf("\nThe tree's PSS (the program, its page helper and web processes, MiB)\n");
  std::printf("  %-10s %-10s %-10s %-10s %-14s  %s\n", "start", "after 1", "after last",
              "10 s later", "last - first", "build");
  for (const MemoryRun& run : results) {
    std::printf("  %-10.1f %-10.1f %-10.1f %-10.1f %-14.1f  %s (%d reviews)\n", mib(run.tree_start),
                mib(run.tree_first), mib(run.tree_last), mib(run.tree_settled),
                mib(run.tree_last - run.tree_first), run.velamark.c_str(), run.reviews);
  }
  return status;
}
