#include "platform/linux/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "config/assets.hpp"

namespace velamark::gtk {

void install_default_window_icon() noexcept {
  const EmbeddedAsset* logo = find_asset("/icon.svg");
  if (!logo)
    return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader)
    return;
  gdk_pixbuf_loader_set_size(loader, 32, 32);
  const auto* bytes = reinterpret_cast<const guchar*>(logo->bytes.data());
  bool loaded = gdk_pixbuf_loader_write(loader, bytes, logo->bytes.size(), nullptr);
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  if (loaded) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace velamark::gtk
