// Renders the product logo (web/src/icon.svg) to one PNG size of the application icon installed
// into the hicolor theme (data/icons/hicolor/SIZExSIZE/apps/). Run by hand when the logo changes:
//   cc tools/render_app_icon.c $(pkg-config --cflags --libs gdk-pixbuf-2.0) -o /tmp/render
//   for s in 48 128 256; do /tmp/render web/src/icon.svg $s \
//     data/icons/hicolor/${s}x${s}/apps/it.velamark.desktopapp.png; done
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int size = atoi(argv[2]);
  GError* error = NULL;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!icon || gdk_pixbuf_get_width(icon) != size || gdk_pixbuf_get_height(icon) != size ||
      !gdk_pixbuf_get_has_alpha(icon) || !gdk_pixbuf_save(icon, argv[3], "png", &error, NULL)) {
    fprintf(stderr, "cannot render %s at %d: %s\n", argv[1], size, error ? error->message : "");
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
