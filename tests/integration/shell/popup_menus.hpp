#pragma once

// Pop-up menus as the X server sees them: the mapped override-redirect windows whose window type
// is _NET_WM_WINDOW_TYPE_POPUP_MENU, found from a connection of the test's own, and waits for
// one to open or for all to close.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace velamark::testing {

struct MenuWindow {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// XCB, not Xlib: a window that vanishes while it is looked at answers with an error reply here,
// where Xlib would call the process's one error handler, which GDK owns in the same process.
inline xcb_atom_t intern(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

inline bool is_popup_menu(xcb_connection_t* x, xcb_window_t window, xcb_atom_t type,
                          xcb_atom_t popup) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, window, type, XCB_ATOM_ATOM, 0, 16), nullptr);
  bool found = false;
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i)
      found = found || atoms[i] == popup;
  }
  std::free(reply);
  return found;
}

// The pop-up menus on the screen now, on `display_name` (by default the test's display).
inline std::vector<MenuWindow> open_menus(const std::string& display_name = {}) {
  std::vector<MenuWindow> menus;
  xcb_connection_t* x = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
  if (xcb_connection_has_error(x)) {
    xcb_disconnect(x);
    return menus;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t type = intern(x, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t popup = intern(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr);
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(x, xcb_get_geometry(x, children[i]), nullptr);
      if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
          attributes->override_redirect && is_popup_menu(x, children[i], type, popup))
        menus.push_back({geometry->x, geometry->y, geometry->width, geometry->height});
      std::free(attributes);
      std::free(geometry);
    }
    std::free(tree);
  }
  xcb_disconnect(x);
  return menus;
}

// Waits up to `limit` for a pop-up menu on the screen; the machine is loaded, so the bound is
// generous and the wait ends as soon as the menu is there.
inline std::optional<MenuWindow> wait_for_menu(
    std::chrono::milliseconds limit = std::chrono::seconds(10), const std::string& display = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::vector<MenuWindow> menus = open_menus(display);
    if (!menus.empty())
      return menus.front();
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits up to `limit` until no pop-up menu is on the screen.
inline bool wait_for_no_menu(std::chrono::milliseconds limit = std::chrono::seconds(10),
                             const std::string& display = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!open_menus(display).empty()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velamark::testing
