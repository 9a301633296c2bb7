#pragma once

// Pop-up menus as the X server sees them: the mapped override-redirect windows whose window type
// is _NET_WM_WINDOW_TYPE_POPUP_MENU, found from a connection of the test's own, and waits for
// one to open or for all to close.

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace velamark::testing {

struct MenuWindow {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline bool is_popup_menu(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom popup = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
      found = found || atoms[i] == popup;
  }
  if (data)
    XFree(data);
  return found;
}

// The pop-up menus on the screen now.
inline std::vector<MenuWindow> open_menus() {
  std::vector<MenuWindow> menus;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return menus;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may vanish meanwhile
  Window root = DefaultRootWindow(display), parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.override_redirect &&
          is_popup_menu(display, children[i]))
        menus.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
    }
    if (children)
      XFree(children);
  }
  XCloseDisplay(display);
  return menus;
}

// Waits up to `limit` for a pop-up menu on the screen; the machine is loaded, so the bound is
// generous and the wait ends as soon as the menu is there.
inline std::optional<MenuWindow> wait_for_menu(
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<MenuWindow> menus = open_menus();
    if (!menus.empty())
      return menus.front();
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits up to `limit` until no pop-up menu is on the screen.
inline bool wait_for_no_menu(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!open_menus().empty()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velamark::testing
