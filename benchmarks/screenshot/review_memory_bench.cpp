// What a run of protected screenshots leaves in Velamark's own process: the anonymous memory
// (RssAnon) of the program's process before any screenshot, after the first review was closed
// and after the last one, for one or more builds side by side in the same X session. Run it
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "image/png_codec.hpp"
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

// The colour of the block that only the protected picture carries.
constexpr std::uint8_t kMarkR = 255, kMarkG = 0, kMarkB = 255;

void fill(RgbaImage& image, double x0, double y0, double x1, double y1, std::uint8_t r,
          std::uint8_t g, std::uint8_t b) {
  for (auto y = std::uint32_t(y0 * image.height); y < std::uint32_t(y1 * image.height); ++y) {
    for (auto x = std::uint32_t(x0 * image.width); x < std::uint32_t(x1 * image.width); ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
}

// The service's answer: the screen with a dozen black boxes and the marker block.
Json redaction_reply(const RgbaImage& screen) {
  RgbaImage image = screen;
  for (int i = 0; i < 12; ++i) {
    double x0 = 0.25 + 0.05 * (i % 6), y0 = 0.3 + 0.05 * i;
    fill(image, x0, y0, x0 + 0.04, y0 + 0.018, 0, 0, 0);
  }
  fill(image, 0.05, 0.05, 0.35, 0.2, kMarkR, kMarkG, kMarkB);
  Bytes png = velamark::encode_png(image).value();
  return {{"safe", true},
          {"content_type", "image/png"},
          {"image_base64", velamark::base64_encode(png)},
          {"type_counts", {{"PERSON", 7}, {"EMAIL", 5}}},
          {"review_default", "visible"},
          {"review_regions", 1},
          {"review_areas",
           {{{"id", 1}, {"reason", "low_confidence"}, {"bbox", {0.6, 0.1, 0.7, 0.15}}}}},
          {"entity_count", 12}};
}

// Shows the picture as the root window's background.
void paint_root(Display* display, const RgbaImage& image) {
  const int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  std::vector<std::uint32_t> pixels(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 4;
    pixels[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  XImage* ximage =
      XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                   0, reinterpret_cast<char*>(pixels.data()), image.width, image.height, 32, 0);
  Pixmap pixmap =
      XCreatePixmap(display, root, image.width, image.height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  // A compositor paints the background from the pixmap _XROOTPMAP_ID names; it stays while this
  // connection lasts.
  XChangeProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap), 1);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  ximage->data = nullptr;
  XDestroyImage(ximage);
  XSync(display, False);
}

void press_keys(Display* display, std::initializer_list<KeySym> keys) {
  for (KeySym key : keys)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
  XFlush(display);
}

// True once another client holds the pointer: the selection has started.
bool pointer_taken(Display* display) {
  Window root = DefaultRootWindow(display);
  int result =
      XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) {
    XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return false;
  }
  return result == AlreadyGrabbed || result == GrabFrozen;
}

template <typename Check>
bool wait_for(Check check, std::chrono::milliseconds limit, std::chrono::microseconds step = 2ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check())
      return true;
    std::this_thread::sleep_for(step);
  }
  return check();
}

std::optional<std::string> text_property(Display* display, Window window, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 256, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

// The mapped top-level window whose role is "review" (none when it is not on screen).
Window find_review_window(Display* display) {
  static Atom role = XInternAtom(display, "WM_WINDOW_ROLE", False);
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, root, &root, &parent, &children, &count))
    return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    // Without a window manager the page window is a child of the root; with one, of its frame.
    std::vector<Window> candidates = {children[i]};
    Window r, p, *inner = nullptr;
    unsigned int inner_count = 0;
    if (XQueryTree(display, children[i], &r, &p, &inner, &inner_count)) {
      candidates.insert(candidates.end(), inner, inner + inner_count);
      if (inner)
        XFree(inner);
    }
    for (Window w : candidates) {
      auto value = text_property(display, w, role);
      if (value && value->rfind("review", 0) == 0) {
        found = w;
        break;
      }
    }
  }
  if (children)
    XFree(children);
  return found;
}

// Reads a rectangle of the screen through shared memory.
class ScreenProbe {
 public:
  ScreenProbe(Display* display, int width, int height) : display_(display) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &info_, width, height);
    info_.shmid =
        shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XShmAttach(display, &info_);
    XSync(display, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ~ScreenProbe() {
    XShmDetach(display_, &info_);
    XDestroyImage(image_);
    shmdt(info_.shmaddr);
  }
  // How many pixels of the marker colour the rectangle at x, y shows.
  int marker_pixels(int x, int y) {
    if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, x, y, AllPlanes))
      return 0;
    int found = 0;
    for (int row = 0; row < image_->height; ++row) {
      const auto* line =
          reinterpret_cast<const std::uint32_t*>(image_->data + row * image_->bytes_per_line);
      for (int column = 0; column < image_->width; ++column)
        found += (line[column] & 0xffffff) == ((kMarkR << 16) | (kMarkG << 8) | kMarkB);
    }
    return found;
  }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& extra_env,
            bool quiet) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e)
    env_strings.push_back(*e);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(command);
  for (auto& s : args)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The time of the last "WHAT NAME NS" line of the trace file, none when there is none.
std::optional<std::int64_t> last_mark(const std::string& trace, const std::string& what) {
  std::ifstream in(trace);
  std::string line;
  std::optional<std::int64_t> found;
  while (std::getline(in, line)) {
    if (line.rfind(what + " ", 0) == 0)
      found = std::stoll(line.substr(line.rfind(' ') + 1));
  }
  return found;
}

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

double mib(long kib) {
  return kib / 1024.0;
}

struct MemoryRun {
  std::string velamark;
  long start = -1, after_first = -1, after_last = -1, settled = -1;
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
    run.start = rss_anon_kib(app);
    for (int i = 0; i < reviews; ++i) {
      if (!review_once()) {
        status = 1;
        break;
      }
      ++run.reviews;
      std::this_thread::sleep_for(300ms);
      const long now = rss_anon_kib(app);
      if (i == 0)
        run.after_first = now;
      run.after_last = now;
      std::printf("  %s review %d: %.1f MiB\n", velamark.c_str(), i + 1, mib(now));
      std::fflush(stdout);
    }
    // Anything the program lets go of on its own time has gone by then.
    std::this_thread::sleep_for(10s);
    run.settled = rss_anon_kib(app);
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
  return status;
}
