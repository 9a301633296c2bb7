// Watches the X server's top-level windows for the start-up benchmark, which times windows of
// programs that write no marks of their own. Prints "ready" once it listens, then one line for
// each top-level window mapped or unmapped (menus, tooltips and other override-redirect windows
// are left out; there is no window manager reparenting them in the benchmark's session):
//   mapped NANOSECONDS WINDOW TITLE
//   unmapped NANOSECONDS WINDOW
// NANOSECONDS is the wall clock since the epoch when the event was read. Runs until it is ended.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A window can be gone by the time its title is asked for; Xlib's default handler would end
// the program on that error.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main() {
  XSetErrorHandler(ignore_error);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window_watcher: no X display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    long long at = now_ns();
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
      char* title = nullptr;
      XFetchName(display, event.xmap.window, &title);
      std::printf("mapped %lld 0x%lx %s\n", at, event.xmap.window, title ? title : "");
      if (title)
        XFree(title);
    } else if (event.type == UnmapNotify && event.xunmap.event == root) {
      std::printf("unmapped %lld 0x%lx\n", at, event.xunmap.window);
    } else {
      continue;
    }
    std::fflush(stdout);
  }
}
