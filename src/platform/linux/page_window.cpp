#include "platform/linux/page_window.hpp"

#include <cmath>
#include <utility>

#include "platform/linux/guarded_call.hpp"
#include "platform/linux/window_menu_bar.hpp"

namespace velamark::gtk {

namespace {

// How long a window to be shown waits for its page before it goes on screen all the same.
constexpr guint kShowWaitMs = 2000;

// A page's answer channel: answered and released on the main thread, wherever the command that
// answers it runs.
PageReply make_reply(std::unique_ptr<WebReply> reply,
                     const std::shared_ptr<MainDispatch>& dispatch) {
  std::shared_ptr<WebReply> target(reply.release(), [dispatch](WebReply* gone) {
    if (dispatch->is_main_thread())
      delete gone;
    else
      dispatch->post([gone] { delete gone; });
  });
  return PageReply([target, dispatch](bool ok, std::string text) {
    auto deliver = [target, ok, text = std::move(text)] { target->answer(ok, text); };
    if (dispatch->is_main_thread())
      deliver();
    else
      dispatch->post(std::move(deliver));
  });
}

// Set while a key the page left unhandled goes through GTK's dispatch (main thread only).
bool key_from_page = false;

}  // namespace

PageWindow::PageWindow(PageWindowHost& host, GtkApplication* application,
                       std::shared_ptr<MainDispatch> dispatch, const WindowOptions& options,
                       const MenuModel* menu_bar)
    : host_(host),
      dispatch_(std::move(dispatch)),
      label_(options.label),
      address_(options.page),
      only_with_page_(options.only_with_page) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GObjectOwner<GtkWidget>::ref(widget);
  GtkWindow* win = GTK_WINDOW(widget);
  if (application)
    gtk_window_set_application(win, application);
  gtk_window_set_title(win, options.title.c_str());
  // The window's role names it for window managers (and tests) whatever title its page gives it.
  gtk_window_set_role(win, options.label.c_str());
  gtk_window_set_decorated(win, options.decorations);
  gtk_window_set_resizable(win, options.resizable);

  // The window's size is the page area's plus the menu bar's, and the page area's size is set
  // here, apart from the view: the view comes later and asks for no size of its own.
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // A bin: the view it will hold fills it.
  page_area_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(page_area_), FALSE);
  gtk_box_pack_end(GTK_BOX(layout_), page_area_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), layout_);
  gtk_widget_show(page_area_);
  gtk_widget_show(layout_);
  if (menu_bar)
    set_menu_bar(*menu_bar);
  if (options.resizable) {
    gtk_widget_set_size_request(page_area_, options.min_width.value_or(-1),
                                options.min_height.value_or(-1));
    // With the menu bar's height, which needs the fonts: measured when the window first goes
    // on screen, not while the program starts.
    default_size_ = {options.width, options.height};
  } else {
    gtk_widget_set_size_request(page_area_, options.width, options.height);
  }
  if (!options.decorations && options.shadow)
    edge_ = std::make_unique<WindowEdge>(win, layout_);
  gtk_window_set_keep_above(win, options.always_on_top);
  gtk_window_set_focus_on_map(win, options.focused);
  gtk_window_set_skip_taskbar_hint(win, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, options.skip_taskbar);
  if (options.x && options.y) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default());
    int scale = primary ? gdk_monitor_get_scale_factor(primary) : 1;
    move_page_to(static_cast<int>(std::lround(*options.x / double(scale))),
                 static_cast<int>(std::lround(*options.y / double(scale))));
  } else if (options.centered) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(page_area_, "draw", G_CALLBACK(on_draw_ground), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), this);
}

PageWindow::~PageWindow() {
  if (show_wait_source_)
    g_source_remove(show_wait_source_);
  if (process_end_source_)
    g_source_remove(process_end_source_);
  // The view goes before the window it sits in.
  page_.reset();
  edge_.reset();
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(window_.get());
  }
}

bool PageWindow::attach_page() {
  if (destroyed_ || page_)
    return page_ != nullptr;
  WebEngine* engine = host_.web_engine();
  if (engine) {
    try {
      page_ = engine->create_page(GTK_CONTAINER(page_area_), *this, host_.related_page(*this));
    } catch (...) {
      page_.reset();
    }
  }
  if (!page_) {
    cancel_show();  // nothing to show
    return false;
  }
  loaded_ = false;
  load_begun_ = false;
  page_seen_ = false;
  page_->set_start_script(host_.page_start_script());
  page_->set_ground(host_.page_ground(*this));
  page_->load(address_);
  return true;
}

void PageWindow::release_page() {
  page_.reset();
  page_seen_ = false;
  loaded_ = false;
  load_begun_ = false;
}

bool PageWindow::shows_own_page() const {
  return !destroyed_ && page_ && page_->shows_own_page();
}

bool PageWindow::show(bool present) {
  if (destroyed_)
    return false;
  if (loaded_ && !show_pending_) {
    put_on_screen(present);
    return true;
  }
  present_pending_ = present_pending_ || present;
  if (show_pending_)
    return true;
  if (!page_ && !host_.pages_possible())
    return false;  // no page can be made: the window stays off the screen
  show_pending_ = true;
  if (!only_with_page_)
    show_wait_source_ = g_timeout_add(kShowWaitMs, on_show_wait_over, this);
  host_.window_visibility_changed(*this);
  if (!page_)
    host_.page_wanted(*this);
  return true;
}

void PageWindow::hide() {
  if (destroyed_)
    return;
  cancel_show();
  gtk_widget_hide(window_.get());
  if (out_of_sight_)
    set_out_of_sight(false);
  host_.window_visibility_changed(*this);
}

bool PageWindow::visible() const {
  return !destroyed_ && (show_pending_ || gtk_widget_get_visible(window_.get()));
}

// The page has loaded, or the wait is over: the window goes on screen.
void PageWindow::reveal() {
  if (!show_pending_)
    return;
  const bool present = present_pending_;
  cancel_show();
  put_on_screen(present);
}

void PageWindow::put_on_screen(bool present) {
  // The edge line, where there is one, goes over the page: the view is a window of the page
  // helper's and covers whatever this window draws there.
  if (page_ && edge_)
    page_->set_edge_line(edge_->line_colour());
  if (default_size_) {
    gtk_window_set_default_size(window(), default_size_->first,
                                default_size_->second + menu_bar_height());
    default_size_.reset();
  }
  // Only a window without decorations: a frame of the desktop around an empty shape would show
  // on its own.
  if (page_ && loaded_ && !gtk_widget_get_mapped(window_.get()) &&
      !gtk_window_get_decorated(window()))
    set_out_of_sight(true);
  if (present)
    gtk_window_present(window());
  else
    gtk_widget_show(window_.get());
  host_.window_visibility_changed(*this);
  if (out_of_sight_) {
    // Asked on every show: what the page was given since the last ask is drawn by then too.
    page_->when_drawn();
    return;
  }
  host_.window_shown(*this);
}

void PageWindow::set_out_of_sight(bool out_of_sight) {
  out_of_sight_ = out_of_sight;
  // The view is a window of the page helper's, and holds what it showed last until the helper
  // paints it again: mapped with this window, even under the empty shape, it can show the last
  // toast for a moment. Once the page has been on screen, the page area stays unmapped until the
  // page has drawn; the helper's view goes on drawing meanwhile (it does not see this). The first
  // time, the view must be mapped for the helper to give it its place and size.
  gtk_widget_set_child_visible(page_area_, !(out_of_sight && page_seen_));
  gtk_widget_realize(window_.get());
  GdkWindow* surface = gtk_widget_get_window(window_.get());
  if (!surface)
    return;
  if (!out_of_sight) {
    gdk_window_shape_combine_region(surface, nullptr, 0, 0);
    return;
  }
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_shape_combine_region(surface, nothing, 0, 0);
  cairo_region_destroy(nothing);
}

// The page says the frame with its content has been made and its view holds it: the page helper
// looks at the view until it is more than the bare ground.
void PageWindow::page_drawn() {
  if (destroyed_ || !out_of_sight_ || !gtk_widget_get_mapped(window_.get()))
    return;
  come_in_sight();
}

void PageWindow::come_in_sight() {
  page_seen_ = true;
  set_out_of_sight(false);
  host_.page_on_screen(*this);
  host_.window_shown(*this);
}

void PageWindow::cancel_show() {
  if (show_wait_source_) {
    g_source_remove(show_wait_source_);
    show_wait_source_ = 0;
  }
  show_pending_ = false;
  present_pending_ = false;
}

gboolean PageWindow::on_show_wait_over(gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  self->show_wait_source_ = 0;
  guarded([&] { self->reveal(); });
  return G_SOURCE_REMOVE;
}

void PageWindow::run_script(const std::string& script) {
  if (!destroyed_ && page_)
    page_->run_script(script);
}

void PageWindow::set_page_size(int width, int height) {
  if (destroyed_)
    return;
  GtkWindow* win = window();
  if (!gtk_window_get_resizable(win))
    gtk_widget_set_size_request(page_area_, width, height);
  const int edge = edge_ ? 2 * edge_->margin() : 0;
  gtk_window_resize(win, width + edge, height + menu_bar_height() + edge);
}

void PageWindow::move_page_to(int x, int y) {
  const int margin = edge_ ? edge_->margin() : 0;
  gtk_window_move(window(), x - margin, y - margin);
}

void PageWindow::set_menu_bar(const MenuModel& menu_bar) {
  if (destroyed_)
    return;
  if (menu_bar_)
    gtk_widget_destroy(menu_bar_);
  if (!keys_) {
    keys_.reset(gtk_accel_group_new());
    gtk_window_add_accel_group(window(), keys_.get());
  }
  menu_bar_ = build_window_menu_bar(menu_bar, keys_.get(),
                                    [this](const MenuItem& item) { menu_bar_clicked(item); });
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
}

int PageWindow::menu_bar_height() const {
  if (!menu_bar_)
    return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return natural;
}

// The window's own standard items act here; the application's items and quitting go to the host.
void PageWindow::menu_bar_clicked(const MenuItem& item) {
  if (destroyed_)
    return;
  if (item.kind != MenuItem::Kind::standard) {
    host_.menu_bar_item(*this, item);
    return;
  }
  const auto edit = [this](EditCommand command) {
    if (page_)
      page_->edit(command);
  };
  switch (item.standard) {
    case StandardMenuItem::about:
      show_about_panel(window(), item, host_.application_version());
      break;
    case StandardMenuItem::quit:
      host_.menu_bar_item(*this, item);
      break;
    case StandardMenuItem::undo:
      edit(EditCommand::undo);
      break;
    case StandardMenuItem::redo:
      edit(EditCommand::redo);
      break;
    case StandardMenuItem::cut:
      edit(EditCommand::cut);
      break;
    case StandardMenuItem::copy:
      edit(EditCommand::copy);
      break;
    case StandardMenuItem::paste:
      edit(EditCommand::paste);
      break;
    case StandardMenuItem::select_all:
      edit(EditCommand::select_all);
      break;
    case StandardMenuItem::minimize:
      gtk_window_iconify(window());
      break;
    case StandardMenuItem::close_window:
      gtk_window_close(window());
      break;
    case StandardMenuItem::services:
    case StandardMenuItem::hide:
    case StandardMenuItem::hide_others:
    case StandardMenuItem::show_all:
      break;  // left out of this desktop's menu bar
  }
}

void PageWindow::page_message(const std::string& text, std::unique_ptr<WebReply> reply) {
  host_.page_message(*this, text, make_reply(std::move(reply), dispatch_));
}

void PageWindow::page_load_started() {
  loaded_ = false;
  const bool first = !load_begun_;
  load_begun_ = true;
  if (first)
    host_.page_load_started(*this);
}

void PageWindow::page_loaded() {
  loaded_ = true;
  host_.page_loaded(*this);
  if (gtk_widget_get_mapped(window_.get()) && !out_of_sight_)
    host_.page_on_screen(*this);
  if (show_pending_)
    reveal();  // out of sight, it asks for the drawing
  else if (out_of_sight_)
    page_->when_drawn();  // loaded again (its web process had ended) while waiting to be drawn
}

void PageWindow::page_process_ended() {
  // Until it has loaded again the page has nothing to show: a show waits for it. Its view may
  // come back in a plug of its own that has never been on screen.
  loaded_ = false;
  page_seen_ = false;
  if (!process_end_source_)
    process_end_source_ = g_idle_add(on_process_ended, this);
}

// A page whose web process ended is loaded again at once, which starts a new process: a window
// on screen shows its page again, and a hidden one is ready for its next show. A page whose new
// process ends again within a few seconds is let go instead (the next show makes a new one), so
// that a page that cannot live does not restart for ever.
gboolean PageWindow::on_process_ended(gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  self->process_end_source_ = 0;
  guarded([&] {
    if (self->destroyed_ || !self->page_)
      return;
    const auto now = std::chrono::steady_clock::now();
    if (self->last_restart_ != std::chrono::steady_clock::time_point{} &&
        now - self->last_restart_ < std::chrono::seconds(5)) {
      self->release_page();
      if (self->visible())
        self->host_.page_wanted(*self);
      return;
    }
    self->last_restart_ = now;
    self->page_->load(self->address_);
  });
  return G_SOURCE_REMOVE;
}

// On screen with its page loaded: whichever of the two came last just did.
gboolean PageWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  if (self->loaded_ && !self->out_of_sight_)
    guarded([&] { self->host_.page_on_screen(*self); });
  return FALSE;
}

// The page area is painted in the page's own ground before the view draws over it: until the web
// process has drawn (a slow or held one, or the moment after the window goes on screen) the
// window shows the page's colours, not the theme's window colour or white.
gboolean PageWindow::on_draw_ground(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  guarded([&] {
    const GdkRGBA ground = self->host_.page_ground(*self);
    gdk_cairo_set_source_rgba(cr, &ground);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
  });
  return FALSE;  // the view draws over it
}

// The page sees a key before the window's accelerators do (GTK's own order is the other way
// round): a key the page uses itself, such as a combination being recorded as a shortcut or an
// edit key in a field, stays the page's. The view hands back what the page left unhandled, and
// the window's keys and bindings get it then.
gboolean PageWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) noexcept {
  GtkWindow* win = GTK_WINDOW(widget);
  // A key handed back by the page is not offered to the page again.
  if (!key_from_page && gtk_window_propagate_key_event(win, event))
    return TRUE;
  if (gtk_window_activate_key(win, event))
    return TRUE;
  gtk_bindings_activate_event(G_OBJECT(win), event);
  return TRUE;
}

// The page's own process saw the key first and left it: the window's keys and bindings get it.
// It goes through GTK's own dispatch, as a key from the X server does, so that what it sets off
// sees it as the current event: a menu the key opens (F10, a mnemonic) is popped up by it.
void PageWindow::page_key_unhandled(GdkEventKey* event) {
  if (destroyed_)
    return;
  // (What the key does may destroy this window: nothing of it is used afterwards.)
  key_from_page = true;
  gtk_main_do_event(reinterpret_cast<GdkEvent*>(event));
  key_from_page = false;
}

gboolean PageWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  guarded([&] { self->host_.window_focus_changed(*self, true); });
  return FALSE;
}

gboolean PageWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  guarded([&] { self->host_.window_focus_changed(*self, false); });
  return FALSE;
}

void PageWindow::on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<PageWindow*>(data);
  if (self->destroyed_)
    return;
  self->destroyed_ = true;
  self->cancel_show();
  guarded([&] {
    // The view goes with its window; its pending calls are answered as lost.
    self->page_.reset();
    self->host_.window_destroyed(*self);
  });
}

}  // namespace velamark::gtk
