// Renders the product logo (web/src/icon.svg) to the 32 x 32 RGBA window icon compiled into the
// program (src/platform/linux/window_icon_pixels.inc). Run by hand when the logo changes:
//   cc tools/render_window_icon.c $(pkg-config --cflags --libs gdk-pixbuf-2.0) -o /tmp/render
//   /tmp/render web/src/icon.svg > src/platform/linux/window_icon_pixels.inc
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GError* error = NULL;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], 32, 32, &error);
  if (!icon || gdk_pixbuf_get_width(icon) != 32 || gdk_pixbuf_get_height(icon) != 32 ||
      !gdk_pixbuf_get_has_alpha(icon)) {
    fprintf(stderr, "cannot render %s\n", argv[1]);
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  printf("// 32 x 32 RGBA, rows top to bottom; made by tools/render_window_icon.c.\n");
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) printf("%d,", pixels[y * stride + x]);
    printf("\n");
  }
  g_object_unref(icon);
  return 0;
}
