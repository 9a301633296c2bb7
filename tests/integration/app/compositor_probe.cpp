// Xlib stays in this file: its macros would clash with the tests' own headers.
#include "compositor_probe.hpp"

#include <X11/Xlib.h>

namespace velamark::testing {

bool compositor_runs_on(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection)
    return false;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(connection));
  const bool owned =
      XGetSelectionOwner(connection, XInternAtom(connection, selection.c_str(), False)) != None;
  XCloseDisplay(connection);
  return owned;
}

}  // namespace velamark::testing
