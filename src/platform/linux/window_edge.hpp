#pragma once

#include <optional>

#include <gtk/gtk.h>

namespace velamark::gtk {

// The edge of a borderless window that floats over other programs (the toast), so that it does
// not melt into a window of the same colour below it. Where a compositor runs, a soft shadow in
// a transparent margin around the content (the window has an RGBA visual and is larger than its
// content by the margin on every side); without one, a 1 px line in the theme's border colour
// drawn over the content's edge (the window is the content's size). Follows the compositor
// coming and going; a window first shown without one keeps the line (its visual is fixed then).
class WindowEdge {
 public:
  // `content` is the window's child; both outlive this object.
  WindowEdge(GtkWindow* window, GtkWidget* content);
  ~WindowEdge();
  WindowEdge(const WindowEdge&) = delete;
  WindowEdge& operator=(const WindowEdge&) = delete;

  // The transparent margin on each side, in logical pixels (0 without a compositor).
  int margin() const { return margin_; }
  // The line's colour where the window has one (no compositor), else none.
  std::optional<GdkRGBA> line_colour() const;

 private:
  static gboolean on_draw_below(GtkWidget*, cairo_t* cr, gpointer self) noexcept;
  static gboolean on_draw_above(GtkWidget*, cairo_t* cr, gpointer self) noexcept;
  static void on_composited_changed(GdkScreen*, gpointer self) noexcept;
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) noexcept;
  void apply();
  void limit_input();

  GtkWindow* window_;
  GtkWidget* content_;
  GdkScreen* screen_;
  bool rgba_ = false;  // the window has an RGBA visual
  int margin_ = 0;
};

}  // namespace velamark::gtk
