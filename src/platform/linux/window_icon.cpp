#include "platform/linux/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace velamark::gtk {

namespace {

// The logo rendered ahead of time, so that no SVG renderer is loaded at start-up.
constexpr guchar kIconPixels[32 * 32 * 4] = {
#include "platform/linux/window_icon_pixels.inc"
};

}  // namespace

void install_default_window_icon() noexcept {
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kIconPixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                             32 * 4, nullptr, nullptr);
  if (!icon)
    return;
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

}  // namespace velamark::gtk
