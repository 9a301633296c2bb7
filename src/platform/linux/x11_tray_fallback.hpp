#pragma once

namespace velamark::gtk {

// Where no StatusNotifier host runs, AppIndicator shows its icon in the X11 system tray through
// a GtkStatusIcon. The library's own stand-in renames the status icon right after making it,
// which makes GTK withdraw and rebuild the tray window while the tray host is embedding it; the
// host then maps a window whose updates GDK never froze and GDK prints
// "gdk_window_thaw_toplevel_updates: assertion ... failed". This puts a stand-in in its place
// that does what the library's does (icon file or themed name, visibility by status, title, the
// menu on a left or right click) without the rename. Call once, on the main thread, after
// gtk_init and before the first indicator is made.
void use_own_x11_tray_fallback();

}  // namespace velamark::gtk
