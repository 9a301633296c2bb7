/*
 * Queries the X11 system tray through Xlib on GDK's own display connection. It finds the window
 * that owns the tray selection of the default screen and tells whether an event announces a new
 * manager or changes the current one. It also measures, from 0 to 1, how light the tray's
 * foreground colour, an icon window's background and the GTK theme's text colour are. Queries on
 * windows that may vanish run inside GDK error traps, so a missing window gives no value instead
 * of an X error. Most functions give 0, false or no value when the default display is not X11.
 */
#include "platform/linux/x11_tray.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its result type with a macro that hides the program's own `Status`.
#undef Status

namespace velamark::gtk {

namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

Atom atom(Display* dpy, const char* name) {
  return XInternAtom(dpy, name, False);
}

Atom tray_selection(Display* dpy) {
  // The system tray protocol names the selection after the screen number, e.g. _NET_SYSTEM_TRAY_S0
  // on screen 0.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return atom(dpy, name.c_str());
}

// Rec. 709 luma of a colour with channels from 0 to 1.
double luminance(double red, double green, double blue) {
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
}

// One channel of a pixel, from 0 to 1, by the visual's mask for it.
double channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would never reach a set bit in the loop below.
  if (mask == 0)
    return 0;
  unsigned long shifted = mask;
  // Shifts the mask and the pixel right together until the mask's lowest bit is set, then scales
  // the field by its largest value: mask 0xff00 with pixel 0x123456 gives 0x34 / 0xff, about 0.20.
  while ((shifted & 1) == 0) {
    shifted >>= 1;
    pixel >>= 1;
  }
  return static_cast<double>(pixel & shifted) / static_cast<double>(shifted);
}

}  // namespace

unsigned long x11_tray_manager() {
  Display* dpy = x_display();
  // 0 (None) when no tray manager owns the selection.
  return dpy ? XGetSelectionOwner(dpy, tray_selection(dpy)) : 0;
}

bool is_x11_tray_announcement(const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != ClientMessage)
    return false;
  Display* dpy = x_display();
  // A MANAGER message carries the selection atom in data.l[1]; matching it against this screen's
  // selection ignores the trays of other screens.
  return dpy && event->xclient.message_type == atom(dpy, "MANAGER") &&
         static_cast<Atom>(event->xclient.data.l[1]) == tray_selection(dpy);
}

bool is_x11_tray_manager_change(const void* xevent, unsigned long manager) {
  const auto* event = static_cast<const XEvent*>(xevent);
  // 0 means no manager is watched. Otherwise the manager's destruction counts, and so does a
  // change of its colour property.
  if (manager == 0)
    return false;
  if (event->type == DestroyNotify)
    return event->xdestroywindow.window == manager;
  Display* dpy = x_display();
  return event->type == PropertyNotify && event->xproperty.window == manager && dpy &&
         event->xproperty.atom == atom(dpy, "_NET_SYSTEM_TRAY_COLORS");
}

void watch_x11_tray_manager(unsigned long manager) {
  Display* dpy = x_display();
  if (!dpy)
    return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // The MANAGER message goes to the root window's StructureNotify listeners: add that to what
  // this connection already hears there.
  XWindowAttributes root{};
  const Window root_window = DefaultRootWindow(dpy);
  // XSelectInput replaces this connection's whole mask on the window, so reading your_event_mask
  // first keeps what GDK already selected.
  if (XGetWindowAttributes(dpy, root_window, &root))
    XSelectInput(dpy, root_window, root.your_event_mask | StructureNotifyMask);
  // The same mask as GTK's own tray icon asks for on the manager (one mask per connection).
  if (manager)
    XSelectInput(dpy, manager, StructureNotifyMask | PropertyChangeMask);
  gdk_x11_display_error_trap_pop_ignored(display);
}

std::optional<double> x11_tray_foreground_luminance(unsigned long manager) {
  Display* dpy = x_display();
  if (!dpy || manager == 0)
    return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int result = XGetWindowProperty(dpy, manager, atom(dpy, "_NET_SYSTEM_TRAY_COLORS"), 0, 12,
                                        False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<double> found;
  // Twelve 16-bit channels: foreground, error, warning and success colours.
  if (result == Success && data && type == XA_CARDINAL && format == 32 && count >= 3) {
    // Xlib returns format-32 data as an array of C long whatever that type's size. The first three
    // values are the foreground's red, green and blue, each out of 65535, so 65535, 65535, 65535
    // gives 1.0.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    found = luminance(values[0] / 65535.0, values[1] / 65535.0, values[2] / 65535.0);
  }
  if (data)
    XFree(data);
  return found;
}

std::optional<double> x11_background_luminance(unsigned long icon_window) {
  Display* dpy = x_display();
  if (!dpy || icon_window == 0)
    return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  XImage* row = nullptr;
  // Reads only the top row across the icon window. The per-channel masks used below take apart
  // pixels of a TrueColor visual.
  if (XGetWindowAttributes(dpy, icon_window, &attributes) && attributes.map_state == IsViewable &&
      attributes.depth != 32 && attributes.width > 0 && attributes.visual &&
      attributes.visual->c_class == TrueColor) {
    row = XGetImage(dpy, icon_window, 0, 0, attributes.width, 1, AllPlanes, ZPixmap);
  }
  // Popping waits for the server, so an error from either request, such as a window destroyed
  // meanwhile, shows here. An image that did come back is still freed below.
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (!row)
    return std::nullopt;
  std::vector<double> values;
  if (!failed) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(row, x, 0);
      values.push_back(luminance(channel(pixel, attributes.visual->red_mask),
                                 channel(pixel, attributes.visual->green_mask),
                                 channel(pixel, attributes.visual->blue_mask)));
    }
  }
  XDestroyImage(row);
  if (values.empty())
    return std::nullopt;
  // The median: a neighbour's edge or a stray pixel does not tip it.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double theme_foreground_luminance() {
  // A throwaway toplevel that is never shown gives a style context carrying the theme's normal
  // text colour, and it is destroyed as soon as the colour is read.
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_destroy(probe);
  // GdkRGBA channels already run from 0 to 1, so they go to luminance without scaling.
  return luminance(colour.red, colour.green, colour.blue);
}

}  // namespace velamark::gtk
