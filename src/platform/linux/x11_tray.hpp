#pragma once

#include <optional>

#include <gdk/gdk.h>

namespace velamark::gtk {

// The X11 system tray of the default screen, as the freedesktop system tray protocol tells it:
// the tray manager owns the selection "_NET_SYSTEM_TRAY_S<screen>", announces itself with a
// MANAGER client message on the root window, and may declare the colours its icons should use
// ("_NET_SYSTEM_TRAY_COLORS"). Main thread only; every call is safe against windows that vanish.

// The tray manager's window, or 0 when no tray is there (or the display is not X11).
unsigned long x11_tray_manager();

// Whether an X event announces a new tray manager (a MANAGER message for this screen's tray).
bool is_x11_tray_announcement(const void* xevent);

// Whether an X event changes the tray manager's declared colours, or ends the manager window.
bool is_x11_tray_manager_change(const void* xevent, unsigned long manager);

// Asks the X server for the events above on `manager`'s window and on the root window.
void watch_x11_tray_manager(unsigned long manager);

// The luminance (0 dark to 1 light) of the foreground colour that the tray declares, if any.
std::optional<double> x11_tray_foreground_luminance(unsigned long manager);

// The luminance of what the tray shows through the top row of an icon's window (the tray's
// pictures leave that row empty), or nothing while the window is not on the screen or is
// transparent (an icon of a composited tray shows nothing of it in its own pixels).
std::optional<double> x11_background_luminance(unsigned long icon_window);

// The luminance of the desktop theme's text colour.
double theme_foreground_luminance();

}  // namespace velamark::gtk
