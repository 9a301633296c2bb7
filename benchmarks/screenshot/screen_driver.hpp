#pragma once

// What the screenshot benchmarks share: the service's answer with its marker colour, the screen's
// picture, the keys and pointer of the X session, the review window and its pixels, the program
// started beside them and the marks of its start-up trace.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "image/png_codec.hpp"
#include "image/rgba_image.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

namespace velamark::bench {

using namespace std::chrono_literals;

// The colour of the block that only the protected picture carries.
constexpr std::uint8_t kMarkR = 255, kMarkG = 0, kMarkB = 255;

inline void fill(RgbaImage& image, double x0, double y0, double x1, double y1, std::uint8_t r,
                 std::uint8_t g, std::uint8_t b) {
  for (auto y = std::uint32_t(y0 * image.height); y < std::uint32_t(y1 * image.height); ++y) {
    for (auto x = std::uint32_t(x0 * image.width); x < std::uint32_t(x1 * image.width); ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
}

// The service's answer: the screen with a dozen black boxes and the marker block.
inline Json redaction_reply(const RgbaImage& screen) {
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
inline void paint_root(Display* display, const RgbaImage& image) {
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

inline void press_keys(Display* display, std::initializer_list<KeySym> keys) {
  for (KeySym key : keys)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
  XFlush(display);
}

// True once another client holds the pointer: the selection has started.
inline bool pointer_taken(Display* display) {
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

inline std::optional<std::string> text_property(Display* display, Window window, Atom property) {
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
inline Window find_review_window(Display* display) {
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

inline void close_window(Display* display, Window window) {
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

// The time of the last "WHAT NAME NS" line of the trace file, none when there is none.
inline std::optional<std::int64_t> last_mark(const std::string& trace, const std::string& what) {
  std::ifstream in(trace);
  std::string line;
  std::optional<std::int64_t> found;
  while (std::getline(in, line)) {
    if (line.rfind(what + " ", 0) == 0)
      found = std::stoll(line.substr(line.rfind(' ') + 1));
  }
  return found;
}

}  // namespace velamark::bench
