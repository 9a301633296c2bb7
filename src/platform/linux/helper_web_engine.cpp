#include "platform/linux/helper_web_engine.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtkx.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/linux/guarded_call.hpp"

namespace velamark::gtk {

namespace {

// How long a helper that is let go may take to hand over the clipboard and end.
constexpr guint kFinishLimitMs = 1000;

// Helpers in a row that may end before they say hello (killed while starting, say) before the
// program gives up on pages.
constexpr int kStartTries = 3;

}  // namespace

struct HelperWebEngine::Link {
  HelperWebEngine* engine = nullptr;
};

// The answer to one call of a page, sent to the helper that holds the call. A reply of a
// helper that has ended since, or of a page that is gone, is dropped.
class HelperReply final : public WebReply {
 public:
  HelperReply(std::shared_ptr<HelperWebEngine::Link> link, std::uint64_t generation,
              std::uint32_t page, std::uint64_t id)
      : link_(std::move(link)), generation_(generation), page_(page), id_(id) {}
  ~HelperReply() override {
    if (!answered_)
      deliver(Frame{FrameKind::drop_reply, page_, id_, {}});
  }
  HelperReply(const HelperReply&) = delete;
  HelperReply& operator=(const HelperReply&) = delete;

  void answer(bool ok, const std::string& text) override {
    if (answered_)
      return;
    answered_ = true;
    deliver(Frame{ok ? FrameKind::answer_ok : FrameKind::answer_error, page_, id_, text});
  }

 private:
  void deliver(const Frame& frame) {
    HelperWebEngine* engine = link_->engine;
    if (engine && engine->generation_ == generation_ && engine->pages_.contains(page_))
      engine->send(frame);
  }

  std::shared_ptr<HelperWebEngine::Link> link_;
  std::uint64_t generation_;
  std::uint32_t page_;
  std::uint64_t id_;
  bool answered_ = false;
};

// A page as the program sees it: a GtkSocket in the window's page area that embeds the view the
// helper made for it. What a new helper needs to make it again (its start script and ground) is
// kept here.
class HelperPage final : public WebPage {
 public:
  HelperPage(HelperWebEngine& engine, std::uint32_t id, GtkContainer* container,
             WebPageClient& client, std::uint32_t related)
      : engine_(engine), id_(id), client_(client), related_(related) {
    GtkWidget* socket = gtk_socket_new();
    socket_ = GObjectOwner<GtkWidget>::ref(socket);
    gtk_widget_set_can_focus(socket, TRUE);
    g_signal_connect(socket, "plug-removed", G_CALLBACK(on_plug_removed), this);
    g_signal_connect(socket, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(socket, "draw", G_CALLBACK(on_draw), this);
    gtk_container_add(container, socket);
    gtk_widget_show(socket);
    // The keys of the window go to the page.
    gtk_widget_grab_focus(socket);
  }

  ~HelperPage() override {
    engine_.pages_.erase(id_);
    engine_.page_gone(id_);
    if (created_ == engine_.generation_ && engine_.running())
      engine_.send(Frame{FrameKind::destroy_page, id_, 0, {}});
    GtkWidget* socket = socket_.get();
    g_signal_handlers_disconnect_by_data(socket, this);
    if (GtkWidget* parent = gtk_widget_get_parent(socket))
      gtk_container_remove(GTK_CONTAINER(parent), socket);
  }
  HelperPage(const HelperPage&) = delete;
  HelperPage& operator=(const HelperPage&) = delete;

  void load(const std::string& page) override {
    if (!engine_.ensure_helper())
      return;
    if (in_helper()) {
      engine_.send(Frame{FrameKind::load, id_, 0, page});
      return;
    }
    // Made in the helper when its turn comes, and loaded then.
    load_ = page;
    engine_.make_in_turn(*this);
  }
  void run_script(const std::string& script) override {
    if (in_helper())
      engine_.send(Frame{FrameKind::run_script, id_, 0, script});
  }
  void set_start_script(const std::string& script) override {
    start_script_ = script;
    if (in_helper())
      engine_.send(Frame{FrameKind::set_start_script, id_, 0, script});
  }
  void set_ground(const GdkRGBA& colour) override {
    ground_ = colour;
    if (in_helper())
      engine_.send(ground_frame());
    gtk_widget_queue_draw(socket_.get());
  }
  void edit(EditCommand command) override {
    if (in_helper())
      engine_.send(Frame{FrameKind::edit, id_, static_cast<std::uint64_t>(command), {}});
  }
  void set_edge_line(const std::optional<GdkRGBA>& colour) override {
    edge_ = colour;
    if (in_helper())
      engine_.send(edge_frame());
  }
  // Each ask has its number: an answer to an earlier ask that was on its way when the page was
  // asked again says nothing of what the page was given since.
  void when_drawn() override {
    ++drawn_ask_;
    if (in_helper())
      engine_.send(Frame{FrameKind::when_drawn, id_, drawn_ask_, {}});
  }
  bool shows_own_page() const override { return own_ && in_helper(); }

  // ---- from the engine ----
  std::uint32_t id() const { return id_; }
  std::uint32_t related() const { return related_; }
  bool in_helper() const { return created_ != 0 && created_ == engine_.generation_; }
  // The load asked for before the page was made in the helper, sent once it is.
  void send_waiting_load() {
    if (load_)
      engine_.send(Frame{FrameKind::load, id_, 0, *load_});
    load_.reset();
  }
  // Made in the helper now running: what it shows until the page loads.
  void made() {
    created_ = engine_.generation_;
    plug_ = 0;
    own_ = false;
    if (start_script_)
      engine_.send(Frame{FrameKind::set_start_script, id_, 0, *start_script_});
    if (ground_)
      engine_.send(ground_frame());
    if (edge_)
      engine_.send(edge_frame());
  }
  // False when the frame does not fit this page.
  bool received(const Frame& frame) {
    switch (frame.kind) {
      case FrameKind::plug:
        if (plug_ != 0 || frame.number == 0 || frame.number > UINT32_MAX || !frame.text.empty())
          return false;
        plug_ = static_cast<Window>(frame.number);
        embed();
        return true;
      case FrameKind::message:
        if (frame.number == 0)
          return false;
        client_.page_message(
            frame.text,
            std::make_unique<HelperReply>(engine_.link_, engine_.generation_, id_, frame.number));
        return true;
      case FrameKind::load_started:
        engine_.load_begun(id_);
        client_.page_load_started();
        return true;
      case FrameKind::loaded:
        client_.page_loaded();
        return true;
      case FrameKind::process_ended:
        engine_.load_begun(id_);
        client_.page_process_ended();
        return true;
      case FrameKind::drawn:
        if (frame.number == 0 || frame.number > drawn_ask_)
          return false;
        if (frame.number == drawn_ask_)
          client_.page_drawn();
        return true;
      case FrameKind::address:
        if (frame.number > 1)
          return false;
        own_ = frame.number == 1;
        return true;
      case FrameKind::key_unhandled: {
        const auto key = decode_key(frame.text);
        if (!key)
          return false;
        key_unhandled(*key);
        return true;
      }
      default:
        return false;
    }
  }
  // The helper ended: the page shows nothing until it is loaded again.
  void helper_ended() {
    created_ = 0;
    plug_ = 0;
    own_ = false;
    load_.reset();
    client_.page_process_ended();
  }

 private:
  Frame ground_frame() const {
    const double rgba[4] = {ground_->red, ground_->green, ground_->blue, ground_->alpha};
    return Frame{FrameKind::set_ground, id_, 0, encode_ground(rgba)};
  }

  Frame edge_frame() const {
    if (!edge_)
      return Frame{FrameKind::set_edge_line, id_, 0, {}};
    const double rgba[4] = {edge_->red, edge_->green, edge_->blue, edge_->alpha};
    return Frame{FrameKind::set_edge_line, id_, 1, encode_ground(rgba)};
  }

  // The view's plug goes into the socket once both are there: the socket has a window once its
  // own window is realized, which happens when that window first goes on screen.
  void embed() {
    GtkSocket* socket = GTK_SOCKET(socket_.get());
    if (plug_ && gtk_widget_get_realized(socket_.get()) && !gtk_socket_get_plug_window(socket)) {
      gtk_socket_add_id(socket, plug_);
      tell_plug_window_state();
    }
  }

  // A socket tells its plug that the window is active and that the socket has the focus only
  // when that changes, and it keeps what it last told the plug of a helper that has ended: the
  // plug of the next helper, embedded while the window stays active, would never hear it and its
  // view would never be focused (no focus ring, no caret). It is told here, as GTK would.
  void tell_plug_window_state() {
    GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket_.get()));
    GtkWidget* toplevel = gtk_widget_get_toplevel(socket_.get());
    if (!plug || !GTK_IS_WINDOW(toplevel))
      return;
    GdkDisplay* display = gdk_window_get_display(plug);
    const auto send = [&](long message) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = GDK_WINDOW_XID(plug);
      event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_XEMBED");
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(gtk_get_current_event_time());
      event.xclient.data.l[1] = message;  // the detail (l[2]) of a focus-in: the current widget
      gdk_x11_display_error_trap_push(display);
      XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(plug), False, NoEventMask, &event);
      gdk_x11_display_error_trap_pop_ignored(display);
    };
    constexpr long kWindowActivate = 1, kFocusIn = 4;  // XEMBED's message numbers
    if (gtk_window_is_active(GTK_WINDOW(toplevel)))
      send(kWindowActivate);
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)) && gtk_widget_is_focus(socket_.get()))
      send(kFocusIn);
  }

  // What the page left unhandled goes to its window's own keys, as if the window had it first.
  void key_unhandled(const KeyFields& key) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(socket_.get());
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window)
      return;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = key.time;
    event->key.state = key.state;
    event->key.keyval = key.keyval;
    event->key.hardware_keycode = key.keycode;
    event->key.group = key.group;
    event->key.is_modifier = key.is_modifier;
    event->key.string = g_strdup("");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
      gdk_event_set_device(event, keyboard);
    guarded([&] { client_.page_key_unhandled(&event->key); });
    gdk_event_free(event);
  }

  // The socket stays for the plug of the next helper.
  static gboolean on_plug_removed(GtkSocket*, gpointer) noexcept { return TRUE; }
  static void on_realize(GtkWidget*, gpointer data) noexcept {
    guarded([&] { static_cast<HelperPage*>(data)->embed(); });
  }
  // Until the view has drawn, the page area shows the page's own ground.
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    auto* self = static_cast<HelperPage*>(data);
    if (self->ground_) {
      gdk_cairo_set_source_rgba(cr, &*self->ground_);
      cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget));
      cairo_fill(cr);
    }
    return FALSE;
  }

  HelperWebEngine& engine_;
  std::uint32_t id_;
  WebPageClient& client_;
  std::uint32_t related_;
  GObjectOwner<GtkWidget> socket_;
  std::optional<std::string> start_script_;
  std::optional<std::string> load_;
  std::optional<GdkRGBA> ground_;
  std::optional<GdkRGBA> edge_;
  std::uint64_t drawn_ask_ = 0;  // the last ask of when_drawn
  std::uint64_t created_ = 0;    // the helper generation that holds the page, or 0
  Window plug_ = 0;
  bool own_ = false;
};

HelperWebEngine::HelperWebEngine(WebHelperConfig config)
    : config_(std::move(config)), link_(std::make_shared<Link>()) {
  link_->engine = this;
}

HelperWebEngine::~HelperWebEngine() {
  if (finish_limit_source_)
    g_source_remove(finish_limit_source_);
  link_->engine = nullptr;
  // Closing the channel ends the helper, and its web processes with it.
  channel_.reset();
  process_.reset();
}

pid_t HelperWebEngine::helper_pid() const {
  if (!running() || !process_)
    return 0;
  const char* id = g_subprocess_get_identifier(process_.get());
  return id ? static_cast<pid_t>(std::atoi(id)) : 0;
}

std::unique_ptr<WebPage> HelperWebEngine::create_page(GtkContainer* container,
                                                      WebPageClient& client, WebPage* related) {
  if (unavailable_)
    return nullptr;
  const std::uint32_t related_id = related ? static_cast<HelperPage*>(related)->id() : 0;
  auto page = std::make_unique<HelperPage>(*this, ++last_page_, container, client, related_id);
  pages_.emplace(page->id(), page.get());
  if (!ensure_helper())
    return nullptr;
  return page;
}

// One page at a time: a page made beside one whose web process has not yet begun to load it
// (a related page joins that process, which may still be starting) could take the place of the
// other's load, which then never starts. So a page is made in the helper when it is first
// loaded, and only once the load of the page made before it has begun (or that page has gone,
// or its process ended). This holds for the pages of a new helper as for the first ones.
void HelperWebEngine::make_in_turn(HelperPage& page) {
  if (std::find(waiting_.begin(), waiting_.end(), page.id()) == waiting_.end())
    waiting_.push_back(page.id());
  make_next();
}

void HelperWebEngine::make_next() {
  while (running() && load_awaited_ == 0 && !waiting_.empty()) {
    const std::uint32_t id = waiting_.front();
    waiting_.pop_front();
    auto it = pages_.find(id);
    if (it == pages_.end() || it->second->in_helper())
      continue;
    create_in_helper(*it->second);
    it->second->send_waiting_load();
    load_awaited_ = id;
  }
}

void HelperWebEngine::load_begun(std::uint32_t page) {
  if (page != load_awaited_)
    return;
  load_awaited_ = 0;
  make_next();
}

void HelperWebEngine::page_gone(std::uint32_t page) {
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), page), waiting_.end());
  load_begun(page);
}

void HelperWebEngine::create_in_helper(HelperPage& page) {
  if (!running() || page.in_helper())
    return;
  std::uint32_t related = 0;
  auto it = pages_.find(page.related());
  if (it != pages_.end() && it->second->in_helper())
    related = page.related();
  send(Frame{FrameKind::create_page, page.id(), related, {}});
  page.made();
}

bool HelperWebEngine::ensure_helper() {
  if (unavailable_)
    return false;
  if (running())
    return true;
  if (channel_) {
    // The last helper's channel, closed: let go from the loop, not from whatever called here.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer gone) -> gboolean {
          delete static_cast<WebChannel*>(gone);
          return G_SOURCE_REMOVE;
        },
        channel_.release(), nullptr);
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    give_up("no channel to the page helper can be made");
    return false;
  }
  GObjectOwner<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  // The helper's end becomes its descriptor 3; this process keeps none of it.
  g_subprocess_launcher_take_fd(launcher.get(), ends[1], 3);
  const std::string program = config_.program.string();
  const char* argv[] = {program.c_str(), "--channel=3", nullptr};
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv, &error);
  launcher.reset();
  if (!process) {
    ::close(ends[0]);
    GErrorOwner owned(error);
    give_up(owned ? owned->message : program + " cannot be started");
    return false;
  }
  process_.reset(process);
  ++generation_;
  said_hello_ = false;
  channel_ = std::make_unique<WebChannel>(
      ends[0], [this](Frame frame) { received(std::move(frame)); }, [this] { helper_ended(); });
  send(Frame{FrameKind::configure, 0, 0, config_.content_security_policy});
  return true;
}

void HelperWebEngine::send(const Frame& frame) {
  if (running())
    channel_->send(frame);
}

void HelperWebEngine::received(Frame frame) {
  bool fits = false;
  try {
    fits = handle(frame);
  } catch (...) {
    fits = false;
  }
  if (!fits && running()) {
    // A helper that says what it should not is ended like one that crashed.
    channel_->close();
    helper_ended();
  }
}

bool HelperWebEngine::handle(Frame& frame) {
  if (frame.kind == FrameKind::clipboard) {
    // Once, after this side asked the helper to finish.
    if (!finished_ || !said_hello_ || frame.page != 0 || frame.number == 0 ||
        frame.number > UINT32_MAX || frame.text.empty() ||
        !g_utf8_validate(frame.text.data(), static_cast<gssize>(frame.text.size()), nullptr))
      return false;
    take_clipboard(frame.number, frame.text);
    finished();
    return true;
  }
  if (!said_hello_) {
    if (frame.kind != FrameKind::hello || frame.page != 0)
      return false;
    if (frame.text != VELAMARK_WEB_INTERFACE) {
      give_up(config_.program.string() + " was built for another version of Velamark");
      channel_->close();
      helper_ended();
      return true;
    }
    said_hello_ = true;
    failed_starts_ = 0;
    if (config_.started)
      config_.started();
    return true;
  }
  if (frame.page == 0)
    return false;
  auto it = pages_.find(frame.page);
  // A page let go here may still have frames on their way.
  if (it == pages_.end())
    return frame.page <= last_page_;
  return it->second->received(frame);
}

void HelperWebEngine::helper_ended() {
  finished();
  // Whatever is left of it goes: a helper that broke the protocol may still run.
  if (process_)
    g_subprocess_force_exit(process_.get());
  process_.reset();
  // Every page is loaded again (or let go) by its owner, and made in the next helper in turn.
  waiting_.clear();
  load_awaited_ = 0;
  if (!said_hello_ && !unavailable_ && ++failed_starts_ >= kStartTries)
    give_up(config_.program.string() + " ended before it started");
  // A page's owner may let another page go meanwhile.
  std::vector<std::uint32_t> ended;
  for (auto& [id, page] : pages_)
    ended.push_back(id);
  for (std::uint32_t id : ended) {
    auto it = pages_.find(id);
    if (it != pages_.end())
      it->second->helper_ended();
  }
}

void HelperWebEngine::finish(std::function<void()> done) {
  if (finished_ || finish_limit_source_)
    return;  // under way
  finished_ = std::move(done);
  if (!running() || !said_hello_) {
    finished();
    return;
  }
  send(Frame{FrameKind::finish, 0, 0, {}});
  finish_limit_source_ = g_timeout_add(kFinishLimitMs, on_finish_limit, this);
}

gboolean HelperWebEngine::on_finish_limit(gpointer data) noexcept {
  auto* self = static_cast<HelperWebEngine*>(data);
  self->finish_limit_source_ = 0;
  guarded([&] { self->finished(); });
  return G_SOURCE_REMOVE;
}

// The helper has ended, has handed over the clipboard, or took too long: the owner may let this
// engine go (from the loop: the channel's own callbacks may be running here).
void HelperWebEngine::finished() {
  if (!finished_)
    return;
  if (finish_limit_source_) {
    g_source_remove(finish_limit_source_);
    finish_limit_source_ = 0;
  }
  const std::function<void()> done = std::move(finished_);
  finished_ = nullptr;
  done();
}

// The text copied from a page, from the helper that is let go: taken only while that helper still
// owns the clipboard, so that a clipboard another program has taken since is left alone.
void HelperWebEngine::take_clipboard(std::uint64_t owner, const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return;
  const Atom clipboard = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
  if (XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), clipboard) != static_cast<Window>(owner))
    return;
  gtk_clipboard_set_text(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD),
                         text.data(), static_cast<gint>(text.size()));
}

std::filesystem::path default_web_helper_path(const std::filesystem::path& executable) {
  constexpr const char* kProgram = "velamark-web";
  const std::filesystem::path folder = executable.parent_path();
  std::error_code error;
  if (std::filesystem::exists(folder / kProgram, error))
    return folder / kProgram;
  const std::filesystem::path installed = VELAMARK_WEB_HELPER_DIR;
  return (installed.is_absolute() ? installed : folder / installed) / kProgram;
}

void HelperWebEngine::give_up(const std::string& why) {
  if (unavailable_)
    return;
  unavailable_ = true;
  if (config_.unavailable)
    config_.unavailable(why);
}

}  // namespace velamark::gtk
