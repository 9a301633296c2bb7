// The screenshot's capture on a real X server: slop chooses the area, driven by the test's own
// pointer and keys through XTEST, and the X11 screen reader reads it. The screen shows a picture
// in which every pixel's colour names its place, so a picture that is off by a pixel, or that
// carries the pointer or a piece of slop's frame, does not match.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.hpp"
#include "image/png_codec.hpp"
#include "integration/app/program.hpp"
#include "platform/linux/x11_screen_reader.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeld = 100ms;

// The colour of the screen at x, y: distinct for every place up to 4096 × 4096.
std::uint32_t place_colour(std::uint32_t x, std::uint32_t y) {
  return ((x & 0xff) << 16) | ((y & 0xff) << 8) | ((x >> 8) & 0xf) | (((y >> 8) & 0xf) << 4);
}

// A window's own picture: the place colour of its inside, inverted.
std::uint32_t window_colour(std::uint32_t x, std::uint32_t y) {
  return ~place_colour(x, y) & 0xffffff;
}

RgbaImage expected(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                   std::uint32_t height,
                   const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& colour) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t c = colour(left + x, top + y);
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c), 255});
    }
  }
  return image;
}

// Where two pictures of the same size differ: the count of pixels and the box around them.
std::string difference(const RgbaImage& got, const RgbaImage& want) {
  if (got.width != want.width || got.height != want.height)
    return "sizes differ";
  std::uint32_t count = 0, left = got.width, top = got.height, right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < got.height; ++y) {
    for (std::uint32_t x = 0; x < got.width; ++x) {
      const std::size_t at = (std::size_t{y} * got.width + x) * 4;
      if (std::equal(got.pixels.begin() + at, got.pixels.begin() + at + 4,
                     want.pixels.begin() + at))
        continue;
      ++count;
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  if (count == 0)
    return "none";
  return std::to_string(count) + " pixels in " + std::to_string(left) + "," +
         std::to_string(top) + " to " + std::to_string(right) + "," + std::to_string(bottom);
}

RgbaImage as_rgba(const ScreenPixels& screen) {
  RgbaImage image{screen.width, screen.height, {}};
  const std::span<const std::uint8_t> bytes = screen.bytes();
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const std::uint32_t pixel = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                std::uint32_t{bytes[at + 2]} << 16 |
                                std::uint32_t{bytes[at + 3]} << 24;
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(pixel >> screen.shifts.red),
                                             static_cast<std::uint8_t>(pixel >> screen.shifts.green),
                                             static_cast<std::uint8_t>(pixel >> screen.shifts.blue),
                                             255});
  }
  return image;
}

Pixmap make_pixmap(Display* display, Window on, std::uint32_t width, std::uint32_t height,
                   const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& colour) {
  const int screen = DefaultScreen(display);
  std::vector<std::uint32_t> pixels(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      pixels[std::size_t{y} * width + x] = colour(x, y);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                               DefaultDepth(display, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  Pixmap pixmap = XCreatePixmap(display, on, width, height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(display, gc);
  image->data = nullptr;
  XDestroyImage(image);
  return pixmap;
}

// A program of the test's own, ended when the test ends.
class Child {
 public:
  explicit Child(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (auto& part : command)
      argv.push_back(part.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// The test's own connection to the X server named by DISPLAY, with the screen painted with the
// place colours.
class Screen {
 public:
  Screen() {
    // Windows of other clients come and go: errors about them are expected.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      return;
    root_ = DefaultRootWindow(display_);
    width_ = static_cast<std::uint32_t>(DisplayWidth(display_, DefaultScreen(display_)));
    height_ = static_cast<std::uint32_t>(DisplayHeight(display_, DefaultScreen(display_)));
    // A compositor paints the background from the pixmap that _XROOTPMAP_ID names, as desktop
    // background setters leave it; the pixmap stays while this connection lasts.
    Pixmap background = make_pixmap(display_, root_, width_, height_, place_colour);
    XSetWindowBackgroundPixmap(display_, root_, background);
    const Atom root_pixmap = XInternAtom(display_, "_XROOTPMAP_ID", False);
    XChangeProperty(display_, root_, root_pixmap, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&background), 1);
    XClearWindow(display_, root_);
    XSync(display_, False);
  }
  ~Screen() {
    if (display_)
      XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // The pointer's picture changes when slop takes the pointer: grabbing it here to find out
  // would take it away from slop.
  unsigned long cursor() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image)
      return 0;
    const unsigned long serial = image->cursor_serial;
    XFree(image);
    return serial;
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  void button(unsigned int number, bool down) {
    XTestFakeButtonEvent(display_, number, down ? True : False, 0);
    XSync(display_, False);
  }
  // slop looks at the keys and buttons once a frame: a press shorter than a frame can go unseen,
  // so each is held as long as a hand holds it.
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(kHeld);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }
  void click(unsigned int number) {
    button(number, true);
    std::this_thread::sleep_for(kHeld);
    button(number, false);
  }
  // Drags from one corner to the other in steps, as a hand does.
  void drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    std::this_thread::sleep_for(kHeld);
    button(1, true);
    std::this_thread::sleep_for(kHeld);
    for (int step = 1; step <= 10; ++step) {
      std::this_thread::sleep_for(15ms);
      move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
    }
    std::this_thread::sleep_for(kHeld);
    button(1, false);
  }

  // A window showing the window colours, mapped and on screen.
  Window show_window(int x, int y, std::uint32_t width, std::uint32_t height) {
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = make_pixmap(display_, root_, width, height, window_colour);
    Window window = XCreateWindow(display_, root_, x, y, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    XFreePixmap(display_, attributes.background_pixmap);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }
  void close_window(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
  }

  // Whether a compositor holds the screen's compositing selection.
  bool composited() {
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != None;
  }

 private:
  Display* display_ = nullptr;
  Window root_ = None;
  std::uint32_t width_ = 0, height_ = 0;
};

// Ends every slop this process started, so that a capture left waiting for input ends too.
void end_selections() {
  std::system(("pkill -x -P " + std::to_string(::getpid()) + " slop").c_str());
}

std::future<Result<Bytes>> start_selection(Screen& screen, ScreenReader& reader) {
  const unsigned long before = screen.cursor();
  auto capture = std::async(std::launch::async, [&reader] {
    return capture_interactive(default_capture_command(), reader);
  });
  EXPECT_TRUE(wait_for([&] { return screen.cursor() != before; }, 20s))
      << "the selection did not start";
  return capture;
}

class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.ok()) << "no X display";
    ASSERT_EQ(::access(default_capture_command().program.c_str(), X_OK), 0) << "slop is missing";
  }

  void TearDown() override { end_selections(); }

  // Starts the capture and waits until slop holds the pointer.
  std::future<Result<Bytes>> start_capture() { return start_selection(screen, reader); }

  static std::optional<RgbaImage> picture(std::future<Result<Bytes>>& capture) {
    if (capture.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the capture did not end";
      end_selections();
      return std::nullopt;
    }
    Result<Bytes> png = capture.get();
    if (!png.ok()) {
      ADD_FAILURE() << "capture: " << error_code_name(png.error().code) << " "
                    << png.error().detail.value_or("");
      return std::nullopt;
    }
    auto decoded = decode_png(*png);
    if (!decoded.ok())
      return std::nullopt;
    return std::move(*decoded);
  }

  // A dragged area and a clicked window, each exactly as the screen shows it.
  void expect_exact_pictures() {
    auto dragged = start_capture();
    screen.drag(101, 57, 421, 287);
    auto area = picture(dragged);
    ASSERT_TRUE(area) << "the dragged area gave no picture";
    // Both the pixel pressed and the one released are in the area.
    EXPECT_EQ(area->width, 321u);
    EXPECT_EQ(area->height, 231u);
    const RgbaImage want = expected(101, 57, area->width, area->height, place_colour);
    EXPECT_TRUE(*area == want) << "the dragged area's pixels differ from the screen's: "
                               << difference(*area, want);

    // The pointer stays in the middle of the window while it is read.
    Window window = screen.show_window(600, 300, 240, 160);
    ASSERT_TRUE(wait_for(
        [&] {
          auto shown = reader.read({600, 300, 240, 160});
          return shown.ok() && as_rgba(*shown) == expected(0, 0, 240, 160, window_colour);
        },
        10s));
    auto clicked = start_capture();
    screen.move(720, 380);
    std::this_thread::sleep_for(kHeld);
    screen.click(1);
    auto in_window = picture(clicked);
    screen.close_window(window);
    ASSERT_TRUE(in_window) << "the clicked window gave no picture";
    EXPECT_EQ(in_window->width, 240u);
    EXPECT_EQ(in_window->height, 160u);
    const RgbaImage shown = expected(0, 0, 240, 160, window_colour);
    EXPECT_TRUE(*in_window == shown) << "the window's pixels differ from what it shows: "
                                     << difference(*in_window, shown);
  }

  Screen screen;
  X11ScreenReader reader;
};

TEST_F(ScreenCapture, ADraggedAreaAndAClickedWindowGiveExactlyTheirPixels) {
  ASSERT_FALSE(screen.composited());
  expect_exact_pictures();
}

TEST_F(ScreenCapture, WithACompositorNothingOfTheFrameIsInThePicture) {
  for (const char* shadows : {"", "-c"}) {
    std::vector<std::string> command = {"xcompmgr"};
    if (*shadows)
      command.push_back(shadows);
    Child compositor(command);
    ASSERT_TRUE(wait_for([&] { return screen.composited(); }, 10s)) << "xcompmgr did not start";
    SCOPED_TRACE(std::string("xcompmgr ") + shadows);
    expect_exact_pictures();
  }
}

TEST_F(ScreenCapture, EscapeOrARightClickCancels) {
  auto escaped = start_capture();
  screen.move(200, 200);
  // slop takes the keyboard a moment after the pointer: Escape is pressed until it is seen.
  ASSERT_TRUE(wait_for(
      [&] {
        screen.key(XK_Escape);
        return escaped.wait_for(100ms) == std::future_status::ready;
      },
      20s));
  auto result = escaped.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::capture_cancelled));

  auto right_clicked = start_capture();
  screen.click(3);
  ASSERT_EQ(right_clicked.wait_for(20s), std::future_status::ready);
  result = right_clicked.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::capture_cancelled));
}

// One screen made of two monitors side by side (two RandR monitors on one wide screen, as a
// desktop with two displays has them): an area across both of them.
TEST(TwoMonitors, AnAreaAcrossBothGivesExactlyItsPixels) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Child server({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x480x24",
                "-nolisten", "tcp"});
  ::close(ends[1]);
  std::string number;
  char c;
  while (::read(ends[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(ends[0]);
  ASSERT_FALSE(number.empty()) << "the second X server did not start";
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  {
    Screen screen;
    ASSERT_TRUE(screen.ok());
    Display* display = screen.display();
    for (int half = 0; half < 2; ++half) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
      monitor->name = XInternAtom(display, half == 0 ? "LEFT" : "RIGHT", False);
      monitor->primary = half == 0;
      monitor->x = half * 640;
      monitor->width = 640;
      monitor->height = 480;
      monitor->mwidth = 169;
      monitor->mheight = 127;
      XRRSetMonitor(display, DefaultRootWindow(display), monitor);
      XRRFreeMonitors(monitor);
    }
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), False, &count);
    XRRFreeMonitors(monitors);
    ASSERT_GE(count, 2);

    X11ScreenReader reader;
    auto capture = start_selection(screen, reader);
    screen.drag(500, 100, 800, 300);
    ASSERT_EQ(capture.wait_for(20s), std::future_status::ready);
    auto png = capture.get();
    ASSERT_TRUE(png.ok());
    auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, 301u);
    EXPECT_EQ(decoded->height, 201u);
    EXPECT_TRUE(*decoded == expected(500, 100, decoded->width, decoded->height, place_colour));
    end_selections();
  }
  ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace velamark::testing
