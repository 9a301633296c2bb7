/*
 * Gives a borderless window one of two edges, chosen by apply() from margin_, which every handler
 * reads. With an RGBA visual and a running compositor, the content gets a transparent margin:
 * on_draw_below clears it and paints a layered shadow before the children draw, and each size
 * allocation limits input to the content's rectangle. Otherwise the margin is 0, and on_draw_above
 * strokes a 1 px theme-coloured line after the children. A composited-changed signal reruns
 * apply() to switch between the two.
 */
#include "platform/linux/window_edge.hpp"

namespace velamark::gtk {

namespace {

// The shadow's reach and how dark it gets next to the content.
constexpr int kShadowMargin = 12;
constexpr int kShadowDrop = 2;  // the light comes from above: a little more below
// Each layer adds this alpha over the layers inside it, so next to the content all 12 overlap: 1 -
// 0.972^12 ≈ 0.29 black.
constexpr double kShadowLayerAlpha = 0.028;

// The theme's named "borders" colour first, then a frame's border-color, then 30% black; a fully
// transparent colour from either theme source is passed over.
GdkRGBA theme_border_colour(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour{};
  if (gtk_style_context_lookup_color(style, "borders", &colour) && colour.alpha > 0)
    return colour;
  // A frame's border, as the theme draws it around a box of content.
  gtk_style_context_save(style);
  gtk_style_context_add_class(style, GTK_STYLE_CLASS_FRAME);
  GdkRGBA* frame = nullptr;
  // The copy returned here is owned by the caller and freed below with gdk_rgba_free.
  gtk_style_context_get(style, gtk_style_context_get_state(style), "border-color", &frame, nullptr);
  gtk_style_context_restore(style);
  if (frame) {
    colour = *frame;
    gdk_rgba_free(frame);
    if (colour.alpha > 0)
      return colour;
  }
  return GdkRGBA{0, 0, 0, 0.3};
}

}  // namespace

WindowEdge::WindowEdge(GtkWindow* window, GtkWidget* content)
    : window_(window), content_(content), screen_(gtk_window_get_screen(window)) {
  GdkVisual* rgba = screen_ ? gdk_screen_get_rgba_visual(screen_) : nullptr;
  if (rgba && gdk_screen_is_composited(screen_)) {
    gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    rgba_ = true;
  }
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw_below), this);
  // Connected after, so the line is stroked over what the children drew; the shadow handler runs
  // before them, under the content.
  g_signal_connect_after(window_, "draw", G_CALLBACK(on_draw_above), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  if (screen_)
    g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  apply();
}

WindowEdge::~WindowEdge() {
  g_signal_handlers_disconnect_by_data(window_, this);
  if (screen_)
    g_signal_handlers_disconnect_by_data(screen_, this);
}

void WindowEdge::apply() {
  // The shadow needs both the visual set at construction and a compositor now; rgba_ never turns
  // true later.
  const bool shadow = rgba_ && screen_ && gdk_screen_is_composited(screen_);
  margin_ = shadow ? kShadowMargin : 0;
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), shadow);
  gtk_widget_set_margin_start(content_, margin_);
  gtk_widget_set_margin_end(content_, margin_);
  gtk_widget_set_margin_top(content_, margin_);
  gtk_widget_set_margin_bottom(content_, margin_);
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

// The margin lets clicks through to what is below it.
void WindowEdge::limit_input() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!surface)
    return;
  if (margin_ == 0) {
    // A null region gives input back to the whole window.
    gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
    return;
  }
  GtkAllocation area{};
  gtk_widget_get_allocation(content_, &area);
  cairo_rectangle_int_t rect{area.x, area.y, area.width, area.height};
  cairo_region_t* region = cairo_region_create_rectangle(&rect);
  gdk_window_input_shape_combine_region(surface, region, 0, 0);
  cairo_region_destroy(region);
}

gboolean WindowEdge::on_draw_below(GtkWidget*, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<WindowEdge*>(data);
  if (self->margin_ == 0)
    return FALSE;
  GtkAllocation area{};
  gtk_widget_get_allocation(self->content_, &area);
  cairo_save(cr);
  // SOURCE with full transparency replaces every pixel, so the margin starts empty rather than
  // holding the window's background.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // Layers that grow by a pixel each: darkest next to the content, fading out at the margin.
  for (int grow = self->margin_; grow >= 1; --grow) {
    // The top edge is pulled in by drop. With grow = 1, drop = 1, the layer starts at the
    // content's top and ends 1 px below it. With grow = 12, drop = 2, it reaches 10 px above and
    // 12 px below and to each side.
    const int drop = grow > kShadowDrop ? kShadowDrop : grow;
    cairo_rectangle(cr, area.x - grow, area.y - grow + drop, area.width + 2 * grow,
                    area.height + 2 * grow - drop);
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowLayerAlpha);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return FALSE;
}

gboolean WindowEdge::on_draw_above(GtkWidget*, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<WindowEdge*>(data);
  if (self->margin_ != 0)
    return FALSE;
  const GdkRGBA colour = theme_border_colour(GTK_WIDGET(self->window_));
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(self->window_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(self->window_));
  cairo_save(cr);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;
}

std::optional<GdkRGBA> WindowEdge::line_colour() const {
  // Same test and colour source as on_draw_above, so callers get exactly the line that is drawn.
  if (margin_ != 0)
    return std::nullopt;
  return theme_border_colour(GTK_WIDGET(window_));
}

void WindowEdge::on_composited_changed(GdkScreen*, gpointer data) noexcept {
  static_cast<WindowEdge*>(data)->apply();
}

void WindowEdge::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) noexcept {
  // Runs on each allocation so the clickable area follows the content's current rectangle.
  static_cast<WindowEdge*>(data)->limit_input();
}

}  // namespace velamark::gtk
