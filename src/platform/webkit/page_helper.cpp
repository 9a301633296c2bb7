#include "platform/webkit/page_helper.hpp"

#include <gtk/gtkx.h>

#include <cstdint>
#include <cstdio>

#include "config/assets.hpp"
#include "platform/linux/guarded_call.hpp"
#include "platform/webkit/page_scheme.hpp"
#include "platform/webkit/web_view_page.hpp"
#include "platform/webkit/webkit_engine.hpp"

namespace velamark::gtk {

namespace {

// How often, and how many times at most, a view whose page has said it drew is looked at before
// the program is told all the same (about a second: a page may be one flat colour).
constexpr guint kDrawnCheckMs = 8;
constexpr int kDrawnChecks = 125;
// How long a plug is given to paint what its view holds.
constexpr guint kPaintWaitMs = 200;

}  // namespace

// One page: its view in a plug of its own, which waits unmapped until the program's window
// embeds it, and the bridge calls that wait for the program's answer.
class HelperPage final : private WebPageClient {
 public:
  HelperPage(PageHelper& helper, std::uint32_t id, WebEngine& engine, HelperPage* related)
      : helper_(helper), id_(id) {
    plug_ = GObjectOwner<GtkWidget>::ref(gtk_plug_new(0));
    page_ =
        engine.create_page(GTK_CONTAINER(plug_.get()), *this, related ? related->page() : nullptr);
    view_ = GTK_WIDGET(static_cast<WebViewPage*>(page_.get())->view());
    // The key events the program's window forwards go to the view first; what the page leaves
    // unhandled goes back to the program's window, for its menu keys.
    g_signal_connect(plug_.get(), "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(plug_.get(), "embedded", G_CALLBACK(on_embedded), this);
    // Until the web process has drawn, the plug shows the page's ground, not the theme's.
    gtk_widget_set_app_paintable(plug_.get(), TRUE);
    g_signal_connect(plug_.get(), "draw", G_CALLBACK(on_draw_ground), this);
    g_signal_connect_after(plug_.get(), "draw", G_CALLBACK(on_draw_edge), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri), this);
    gtk_widget_grab_focus(view_);
    gtk_widget_realize(plug_.get());
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(plug_.get()));
    helper_.send(Frame{FrameKind::plug, id_, static_cast<std::uint64_t>(xid), {}});
  }

  ~HelperPage() override {
    stop_drawn_check();
    g_signal_handlers_disconnect_by_data(plug_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    replies_.clear();
    page_.reset();
    gtk_widget_destroy(plug_.get());
  }
  HelperPage(const HelperPage&) = delete;
  HelperPage& operator=(const HelperPage&) = delete;

  WebPage* page() const { return page_.get(); }

  void set_ground(const GdkRGBA& colour) {
    ground_ = colour;
    page_->set_ground(colour);
    gtk_widget_queue_draw(plug_.get());
  }

  // The program's answer to one of the page's calls. False when it names no waiting call.
  bool answer(std::uint64_t reply, bool ok, const std::string& text) {
    auto it = replies_.find(reply);
    if (it == replies_.end())
      return false;
    std::unique_ptr<WebReply> waiting = std::move(it->second);
    replies_.erase(it);
    waiting->answer(ok, text);
    return true;
  }
  bool drop(std::uint64_t reply) { return replies_.erase(reply) == 1; }

  void set_edge_line(const std::optional<GdkRGBA>& colour) {
    edge_ = colour;
    gtk_widget_queue_draw(plug_.get());
  }

  void when_drawn(std::uint64_t ask) {
    stop_drawn_check();
    drawn_ask_ = ask;
    page_->when_drawn();
  }

 private:
  void page_message(const std::string& text, std::unique_ptr<WebReply> reply) override {
    const std::uint64_t id = ++last_reply_;
    replies_.emplace(id, std::move(reply));
    helper_.send(Frame{FrameKind::message, id_, id, text});
  }
  void page_load_started() override { helper_.send(Frame{FrameKind::load_started, id_, 0, {}}); }
  void page_loaded() override { helper_.send(Frame{FrameKind::loaded, id_, 0, {}}); }
  // The page says the frame with its content has been made; the view gets it from the web process
  // a moment later (later still on a busy machine), so the program hears of it once the view,
  // drawn as it would be, is more than the bare ground.
  void page_drawn() override {
    if (view_drawn()) {
      say_drawn();
      return;
    }
    drawn_checks_left_ = kDrawnChecks;
    if (!drawn_check_source_)
      drawn_check_source_ = g_timeout_add(kDrawnCheckMs, on_drawn_check, this);
  }
  void page_process_ended() override {
    stop_drawn_check();
    // The calls of the page that ended are answered by nobody.
    replies_.clear();
    helper_.send(Frame{FrameKind::process_ended, id_, 0, {}});
  }

  void stop_drawn_check() {
    if (drawn_check_source_) {
      g_source_remove(drawn_check_source_);
      drawn_check_source_ = 0;
    }
    if (painted_handler_) {
      g_signal_handler_disconnect(painted_clock_, painted_handler_);
      painted_handler_ = 0;
    }
    if (paint_wait_source_) {
      g_source_remove(paint_wait_source_);
      paint_wait_source_ = 0;
    }
  }

  // The program shows the window once it hears of the drawing: that must come after the plug's
  // window holds it on the X server, not only the view here. So it is said after the plug's
  // next paint and a round trip to the server (the program's own requests come after), or after
  // a short wait for a plug that does not paint.
  void say_drawn() {
    stop_drawn_check();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(plug_.get());
    if (clock && gtk_widget_get_mapped(plug_.get())) {
      painted_clock_ = clock;
      painted_handler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_painted), this);
      gtk_widget_queue_draw(plug_.get());
      paint_wait_source_ = g_timeout_add(kPaintWaitMs, on_paint_wait_over, this);
      return;
    }
    painted();
  }
  void painted() {
    stop_drawn_check();
    gdk_display_sync(gtk_widget_get_display(plug_.get()));
    helper_.send(Frame{FrameKind::drawn, id_, drawn_ask_, {}});
  }
  static void on_painted(GdkFrameClock*, gpointer data) noexcept {
    guarded([&] { static_cast<HelperPage*>(data)->painted(); });
  }
  static gboolean on_paint_wait_over(gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    self->paint_wait_source_ = 0;
    guarded([&] { self->painted(); });
    return G_SOURCE_REMOVE;
  }

  static gboolean on_drawn_check(gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    bool again = false;
    guarded([&] {
      again = --self->drawn_checks_left_ > 0 && !self->view_drawn();
      if (!again)
        self->say_drawn();
    });
    if (!again)
      self->drawn_check_source_ = 0;
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Whether the view, drawn as it would be, holds more than one colour.
  bool view_drawn() const {
    const int width = gtk_widget_get_allocated_width(view_);
    const int height = gtk_widget_get_allocated_height(view_);
    if (width <= 1 || height <= 1)
      return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(view_, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    bool drawn = false;
    const auto pixel = [&](int x, int y) {
      return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff;
    };
    const std::uint32_t first = data ? pixel(0, 0) : 0;
    for (int y = 0; data && y < height && !drawn; ++y) {
      for (int x = 0; x < width && !drawn; ++x)
        drawn = pixel(x, y) != first;
    }
    cairo_surface_destroy(surface);
    return drawn;
  }

  static void on_uri(GObject*, GParamSpec*, gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    guarded([&] {
      const bool own = self->page_->shows_own_page();
      if (own == self->own_)
        return;
      self->own_ = own;
      self->helper_.send(Frame{FrameKind::address, self->id_, own ? 1u : 0u, {}});
    });
  }

  static gboolean on_draw_ground(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    gdk_cairo_set_source_rgba(cr, &self->ground_);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return FALSE;  // the view draws over it
  }

  // Over the view, the line of a borderless window without a compositor.
  static gboolean on_draw_edge(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    if (!self->edge_)
      return FALSE;
    cairo_save(cr);
    gdk_cairo_set_source_rgba(cr, &*self->edge_);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, gtk_widget_get_allocated_width(widget) - 1,
                    gtk_widget_get_allocated_height(widget) - 1);
    cairo_stroke(cr);
    cairo_restore(cr);
    return FALSE;
  }

  // Shown once it is in the program's window: shown before, it would be a window of its own.
  static void on_embedded(GtkPlug* plug, gpointer) noexcept {
    gtk_widget_show_all(GTK_WIDGET(plug));
  }

  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event))
      return TRUE;
    guarded([&] {
      KeyFields key;
      key.state = event->state;
      key.keyval = event->keyval;
      key.keycode = event->hardware_keycode;
      key.group = event->group;
      key.is_modifier = event->is_modifier;
      key.time = event->time;
      self->helper_.send(Frame{FrameKind::key_unhandled, self->id_, 0, encode_key(key)});
    });
    return TRUE;
  }

  PageHelper& helper_;
  std::uint32_t id_;
  GObjectOwner<GtkWidget> plug_;
  std::unique_ptr<WebPage> page_;
  GtkWidget* view_ = nullptr;  // the page's, which holds it
  std::map<std::uint64_t, std::unique_ptr<WebReply>> replies_;
  std::uint64_t last_reply_ = 0;
  bool own_ = false;
  GdkRGBA ground_{1, 1, 1, 1};
  std::optional<GdkRGBA> edge_;
  guint drawn_check_source_ = 0;
  int drawn_checks_left_ = 0;
  GdkFrameClock* painted_clock_ = nullptr;  // the plug's, while painted_handler_ is connected
  gulong painted_handler_ = 0;
  guint paint_wait_source_ = 0;
  std::uint64_t drawn_ask_ = 0;  // the program's last ask of when_drawn
};

namespace {

std::optional<EditCommand> edit_command(std::uint64_t number) {
  switch (number) {
    case static_cast<std::uint64_t>(EditCommand::undo):
    case static_cast<std::uint64_t>(EditCommand::redo):
    case static_cast<std::uint64_t>(EditCommand::cut):
    case static_cast<std::uint64_t>(EditCommand::copy):
    case static_cast<std::uint64_t>(EditCommand::paste):
    case static_cast<std::uint64_t>(EditCommand::select_all):
      return static_cast<EditCommand>(number);
    default:
      return std::nullopt;
  }
}

}  // namespace

PageHelper::PageHelper(int channel_fd)
    : channel_(
          channel_fd, [this](Frame frame) { received(std::move(frame)); },
          [] {
            // The program may have gone before the loop even started.
            if (gtk_main_level() > 0)
              gtk_main_quit();
          }) {
  // The program counts the helper as started from here on.
  channel_.send(Frame{FrameKind::hello, 0, 0, VELAMARK_WEB_INTERFACE});
}

PageHelper::~PageHelper() {
  pages_.clear();
  engine_.reset();
}

void PageHelper::refuse(const char* why) {
  std::fprintf(stderr, "velamark-web: %s\n", why);
  refused_ = true;
  channel_.close();
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

// The pages are released and this helper is to end. Text copied from a page lives here, on the
// clipboard this process owns: it would go with the process where no clipboard manager keeps it.
// The program takes it over (it checks that this process still owns the clipboard then) and
// closes the channel; the helper waits for that, so that the clipboard is never left without an
// owner in between. With nothing to hand over, it ends at once.
void PageHelper::finish() {
  finishing_ = true;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* owner =
      display ? gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  // GDK also knows windows of other programs (as foreign windows) once it has seen them own the
  // clipboard: only one of this process's own counts, whose owner answers here at once.
  if (owner && GDK_IS_X11_WINDOW(owner) &&
      gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
    // This process owns it: GTK answers the question itself.
    GCharOwner text(gtk_clipboard_wait_for_text(
        gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)));
    const auto xid = static_cast<std::uint64_t>(gdk_x11_window_get_xid(owner));
    if (text && *text.get() && xid != 0 && channel_.open()) {
      channel_.send(Frame{FrameKind::clipboard, 0, xid, text.get()});
      return;
    }
  }
  channel_.close();
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

void PageHelper::received(Frame frame) {
  if (refused_)
    return;
  bool fits = false;
  try {
    fits = handle(frame);
  } catch (...) {
    fits = false;
  }
  if (!fits)
    refuse("the program sent a frame this helper does not accept");
}

// False when the frame does not fit the protocol.
bool PageHelper::handle(Frame& frame) {
  if (!engine_) {
    // The first frame says how pages are served, and comes once.
    if (frame.kind != FrameKind::configure || frame.page != 0)
      return false;
    WebEngineConfig config;
    config.content_security_policy = std::move(frame.text);
    config.find_asset = [](std::string_view path) -> std::optional<PageAsset> {
      const EmbeddedAsset* asset = find_asset(path);
      if (!asset)
        return std::nullopt;
      return PageAsset{asset->bytes, asset->content_type};
    };
    engine_ = make_webkit_engine(config);
    return true;
  }
  if (frame.kind == FrameKind::finish) {
    if (frame.page != 0 || frame.number != 0 || !frame.text.empty() || finishing_)
      return false;
    finish();
    return true;
  }
  if (frame.kind == FrameKind::create_page) {
    if (frame.page == 0 || pages_.contains(frame.page) || !frame.text.empty())
      return false;
    HelperPage* related = nullptr;
    if (frame.number != 0) {
      auto it = pages_.find(static_cast<std::uint32_t>(frame.number));
      if (frame.number > UINT32_MAX || it == pages_.end())
        return false;
      related = it->second.get();
    }
    pages_.emplace(frame.page, std::make_unique<HelperPage>(*this, frame.page, *engine_, related));
    return true;
  }
  auto it = pages_.find(frame.page);
  if (it == pages_.end())
    return false;
  HelperPage& page = *it->second;
  switch (frame.kind) {
    case FrameKind::destroy_page:
      pages_.erase(it);
      return true;
    case FrameKind::load:
      page.page()->load(frame.text);
      return true;
    case FrameKind::run_script:
      page.page()->run_script(frame.text);
      return true;
    case FrameKind::set_start_script:
      page.page()->set_start_script(frame.text);
      return true;
    case FrameKind::set_ground: {
      const auto rgba = decode_ground(frame.text);
      if (!rgba)
        return false;
      const GdkRGBA colour{(*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]};
      page.set_ground(colour);
      return true;
    }
    case FrameKind::edit: {
      const auto command = edit_command(frame.number);
      if (!command)
        return false;
      page.page()->edit(*command);
      return true;
    }
    case FrameKind::answer_ok:
    case FrameKind::answer_error:
      // A call the page's process took with it when it ended is not waiting any more.
      page.answer(frame.number, frame.kind == FrameKind::answer_ok, frame.text);
      return true;
    case FrameKind::drop_reply:
      page.drop(frame.number);
      return true;
    case FrameKind::set_edge_line: {
      if (frame.number > 1 || (frame.number == 0) != frame.text.empty())
        return false;
      std::optional<GdkRGBA> colour;
      if (frame.number == 1) {
        const auto rgba = decode_ground(frame.text);
        if (!rgba)
          return false;
        colour = GdkRGBA{(*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]};
      }
      page.set_edge_line(colour);
      return true;
    }
    case FrameKind::when_drawn:
      if (frame.number == 0 || !frame.text.empty())
        return false;
      page.when_drawn(frame.number);
      return true;
    default:
      return false;
  }
}

}  // namespace velamark::gtk
