// The shell's windows, pages and their bridge, monitors, tray icons and global shortcuts.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "config/assets.hpp"
#include "core/json.hpp"
#include "platform/linux/code_pages.hpp"
#include "platform/linux/linux_shell.hpp"

namespace velamark::gtk {

namespace {

constexpr std::string_view kCloseWindowCommand = "shell:close_window";
// How long a new tray icon may keep the web engine from starting while it registers with the
// tray host: the icon is what the user looks for first.
constexpr std::chrono::milliseconds kTrayHeadStart{100};
// How long the tray icons may go without a tray host before the application is told: a panel
// that starts with the session or restarts takes about 0.2 s here (0.3 s from a cold disk
// cache), see docs/linux-notes.md; a slower session start is given ten times that.
constexpr std::chrono::milliseconds kTrayHostGrace{2000};
// How long after the pages were released their memory is trimmed: the web engine finishes
// ending its processes first.
constexpr guint kTrimAfterReleaseSeconds = 5;

Monitor to_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor result;
  result.name = model ? model : "monitor-" + std::to_string(index);
  result.x = area.x * scale;
  result.y = area.y * scale;
  result.width = area.width * scale;
  result.height = area.height * scale;
  result.scale = scale;
  return result;
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor)
      return i;
  }
  return 0;
}

std::string js_string(std::string_view text) {
  return to_compact_json(Json(std::string(text)));
}

}  // namespace

PageWindow* LinuxShell::find_window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label() == label && !window->destroyed())
      return window.get();
  }
  return nullptr;
}

TrayIcon* LinuxShell::find_tray(std::string_view id) {
  for (auto& tray : trays_) {
    if (tray->id() == id)
      return tray.get();
  }
  return nullptr;
}

// Runs `fn` on the main thread with the window or tray icon, when it exists.
template <typename F>
bool LinuxShell::with_window(std::string_view label, F&& fn) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        if (window)
          fn(*window);
        return window != nullptr;
      },
      false);
}

template <typename F>
bool LinuxShell::with_tray(std::string_view id, F&& fn) {
  return on_main(
      [&] {
        TrayIcon* tray = find_tray(id);
        if (tray)
          fn(*tray);
        return tray != nullptr;
      },
      false);
}

// ---- windows ----

Status LinuxShell::create_window(const WindowOptions& options) {
  return on_main(
      [&]() -> Status {
        if (!display_ready_ || options.label.empty() || find_window(options.label))
          return AppError(ErrorCode::storage, "window");
        windows_.push_back(std::make_unique<PageWindow>(static_cast<PageWindowHost&>(*this),
                                                        application_.get(), dispatch_, options,
                                                        options.menu_bar ? &menu_bar_ : nullptr));
        PageWindow& window = *windows_.back();
        if (options.visible)
          window.show(false);
        return ok_status();
      },
      Status(AppError(ErrorCode::storage, "window")));
}

bool LinuxShell::window_exists(std::string_view label) {
  return on_main([&] { return find_window(label) != nullptr; }, false);
}

std::vector<std::string> LinuxShell::window_labels() {
  return on_main(
      [&] {
        std::vector<std::string> labels;
        for (auto& window : windows_)
          labels.push_back(window->label());
        return labels;
      },
      std::vector<std::string>{});
}

bool LinuxShell::is_window_visible(std::string_view label) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        return window && window->visible();
      },
      false);
}

bool LinuxShell::show_window(std::string_view label) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        return window && window->show(false);
      },
      false);
}

bool LinuxShell::hide_window(std::string_view label) {
  return with_window(label, [&](PageWindow& window) { window.hide(); });
}

bool LinuxShell::unminimize_window(std::string_view label) {
  return with_window(label, [&](PageWindow& window) { gtk_window_deiconify(window.window()); });
}

bool LinuxShell::focus_window(std::string_view label) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        return window && window->show(true);
      },
      false);
}

bool LinuxShell::close_window(std::string_view label) {
  return with_window(label, [&](PageWindow& window) {
    // A window that never came on screen has nothing to ask the user: it goes at once.
    if (gtk_widget_get_realized(GTK_WIDGET(window.window())))
      gtk_window_close(window.window());
    else
      gtk_widget_destroy(GTK_WIDGET(window.window()));
  });
}

bool LinuxShell::set_window_title(std::string_view label, std::string_view title) {
  return with_window(label, [&](PageWindow& window) {
    gtk_window_set_title(window.window(), std::string(title).c_str());
  });
}

bool LinuxShell::set_window_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0)
    return false;
  return with_window(label, [&](PageWindow& window) { window.set_page_size(width, height); });
}

bool LinuxShell::set_window_position(std::string_view label, int x, int y) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        if (!window)
          return false;
        std::optional<Monitor> monitor = window_monitor(label);
        double scale = monitor ? monitor->scale : 1.0;
        window->move_page_to(static_cast<int>(std::lround(x / scale)),
                             static_cast<int>(std::lround(y / scale)));
        return true;
      },
      false);
}

std::optional<Monitor> LinuxShell::window_monitor(std::string_view label) {
  return on_main(
      [&]() -> std::optional<Monitor> {
        PageWindow* window = find_window(label);
        GdkDisplay* display = gdk_display_get_default();
        if (!window || !display)
          return std::nullopt;
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->window()))) {
          monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        } else {
          int x = 0, y = 0;
          gtk_window_get_position(window->window(), &x, &y);
          monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        if (!monitor)
          return std::nullopt;
        return to_monitor(monitor, monitor_index(display, monitor));
      },
      std::nullopt);
}

void LinuxShell::window_focus_changed(PageWindow& window, bool focused) {
  if (window_event_handler_) {
    WindowEvent event{window.label(),
                      focused ? WindowEventKind::focus_gained : WindowEventKind::focus_lost};
    try {
      window_event_handler_(event);
    } catch (...) {
    }
  }
}

void LinuxShell::schedule_page_attach() {
  if (attach_source_)
    return;
  auto now = std::chrono::steady_clock::now();
  if (now < tray_head_start_until_) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(tray_head_start_until_ - now);
    attach_source_ = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(wait.count()),
                                        attach_pages, this, nullptr);
  } else {
    attach_source_ = g_idle_add_full(G_PRIORITY_LOW, attach_pages, this, nullptr);
  }
}

void LinuxShell::tray_connected() {
  tray_head_start_until_ = {};
  if (attach_source_) {
    g_source_remove(attach_source_);
    attach_source_ = 0;
    schedule_page_attach();
  }
}

gboolean LinuxShell::attach_pages(gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  self->attach_source_ = 0;
  try {
    self->attach_wanted_pages();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

// The windows waiting to be shown, and the pages asked for ahead; the others get their page
// when they are shown.
//
// One page at a time: a page made beside one whose web process has not yet begun to load it
// (shares that process, which may still be starting) could take the place of the other's load,
// which then never starts (seen on a busy machine: the toast's page made with the settings page
// in one go never loaded). The next page is made once the last one's load has begun.
void LinuxShell::attach_wanted_pages() {
  const std::vector<std::string> ahead = std::exchange(pages_wanted_, {});
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    PageWindow& window = *windows_[i];
    const bool wanted = std::find(ahead.begin(), ahead.end(), window.label()) != ahead.end();
    if (window.destroyed() || !(window.visible() || wanted) || window.page())
      continue;
    if (page_load_awaited()) {
      if (wanted)
        pages_wanted_.push_back(window.label());  // made once the load under way has begun
      continue;
    }
    window.attach_page();
  }
  if (!ahead.empty())
    schedule_page_release(true);
}

bool LinuxShell::page_load_awaited() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const auto& window) {
    return !window->destroyed() && window->page_load_awaited();
  });
}

void LinuxShell::page_load_started(PageWindow&) {
  // Pages that waited for this one's load to begin.
  const bool waiting =
      !pages_wanted_.empty() || std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
        return !w->destroyed() && w->visible() && !w->page();
      });
  if (waiting && pages_possible())
    schedule_page_attach();
}

void LinuxShell::pages_unavailable(const std::string& why) {
  if (pages_unavailable_)
    return;
  pages_unavailable_ = true;
  trace_.mark("helper", "failed");
  std::fprintf(stderr, "velamark: no window can be shown: %s\n", why.c_str());
  // From the loop: the engine may be in the middle of its own work here. The pages go with it,
  // and a window waiting for its page gives up its show.
  dispatch_->post([this] {
    for (auto& window : windows_)
      window->release_page();
    web_engine_.reset();
    attach_wanted_pages();
  });
}

void LinuxShell::page_wanted(PageWindow&) {
  schedule_page_attach();
}

bool LinuxShell::pages_possible() {
  return !pages_unavailable_;
}

// The page helper is started when the first page is needed; it ends when the pages are
// released, and the next page starts another.
WebEngine* LinuxShell::web_engine() {
  if (web_engine_ || pages_unavailable_)
    return web_engine_.get();
  WebHelperConfig helper;
  helper.program = config_.web_helper;
  helper.content_security_policy = config_.content_security_policy;
  helper.unavailable = [this](const std::string& why) { pages_unavailable(why); };
  helper.started = [this] { trace_.mark("helper", "started"); };
  web_engine_ = std::make_unique<HelperWebEngine>(std::move(helper));
  return web_engine_.get();
}

// The tray menu is opening: its entries mostly show a window, and the pointer takes a moment to
// reach one. The page helper starts meanwhile, so that a window after the pages were released
// waits no longer than one whose helper was alive; with no window, it goes with the release.
void LinuxShell::tray_menu_opening() {
  if (web_engine_ || !pages_possible())
    return;
  web_engine();
  if (web_engine_)
    web_engine_->start();
  schedule_page_release(false);
}

WebPage* LinuxShell::related_page(const PageWindow& window) {
  for (auto& other : windows_) {
    if (other.get() != &window && !other->destroyed() && other->page())
      return other->page();
  }
  return nullptr;
}

bool LinuxShell::preload_page(std::string_view label) {
  return on_main(
      [&] {
        PageWindow* window = find_window(label);
        if (!window || !pages_possible())
          return false;
        if (!window->page() && page_load_awaited()) {
          // Made once the load under way has begun.
          pages_wanted_.emplace_back(label);
          schedule_page_release(true);
          return true;
        }
        if (!window->attach_page())
          return false;
        // An action is under way: its toast is worth keeping the pages for a while longer.
        schedule_page_release(true);
        return true;
      },
      false);
}

void LinuxShell::window_shown(PageWindow& window) {
  if (window_event_handler_) {
    try {
      window_event_handler_(WindowEvent{window.label(), WindowEventKind::shown});
    } catch (...) {
    }
  }
}

void LinuxShell::window_visibility_changed(PageWindow&) {
  schedule_page_release(false);
}

void LinuxShell::schedule_page_release(bool restart) {
  const bool on_screen = std::any_of(windows_.begin(), windows_.end(), [](const auto& window) {
    return !window->destroyed() && window->visible();
  });
  if (release_source_ && (on_screen || restart || !web_engine_)) {
    g_source_remove(release_source_);
    release_source_ = 0;
  }
  if (on_screen || !web_engine_ || release_source_)
    return;
  const auto delay = std::max<std::int64_t>(config_.page_release_delay.count(), 0);
  release_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay), release_pages,
                                       this, nullptr);
}

// The released engine's helper hands over the text copied from a page that it holds on the
// clipboard before it ends; the next page meanwhile gets a new engine.
void LinuxShell::let_web_engine_go() {
  if (!web_engine_)
    return;
  HelperWebEngine* engine = web_engine_.get();
  engines_ending_.push_back(std::move(web_engine_));
  engine->finish([this, engine] {
    dispatch_->post([this, engine] {
      std::erase_if(engines_ending_, [engine](const auto& owned) { return owned.get() == engine; });
    });
  });
}

gboolean LinuxShell::release_pages(gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  self->release_source_ = 0;
  try {
    for (auto& window : self->windows_) {
      if (window->visible())
        return G_SOURCE_REMOVE;  // cannot happen: showing a window stops the release
    }
    for (auto& window : self->windows_)
      window->release_page();
    // The helper ends, and its web processes with the helper.
    self->let_web_engine_go();
    self->trace_.mark("released", "pages");
    self->trim_source_ = g_timeout_add_seconds_full(G_PRIORITY_LOW, kTrimAfterReleaseSeconds,
                                                    trim_after_release, self, nullptr);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

// What the pages' side of this process allocated (the sockets, the channel's buffers) goes back
// to the system.
gboolean LinuxShell::trim_after_release(gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  self->trim_source_ = 0;
  if (self->web_engine_)
    return G_SOURCE_REMOVE;  // pages came back meanwhile
  malloc_trim(0);
  // Nor is the libraries' code read since start (the network stack's above all) until the next
  // action: it stays in the file cache.
  release_code_pages();
  self->trace_.mark("trimmed", "pages");
  return G_SOURCE_REMOVE;
}

std::string LinuxShell::page_start_script() {
  return page_appearance_script(appearance_ ? appearance_->current() : PageAppearance{});
}

// The pages' own grounds (their style sheet's --bg and --card, light and dark).
GdkRGBA LinuxShell::page_ground(const PageWindow& window) {
  const bool dark = appearance_ && appearance_->current().dark;
  const bool card = window.all_card();
  const int rgb = dark ? (card ? 0x2c2c2e : 0x1c1c1e) : (card ? 0xffffff : 0xf5f5f7);
  return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                 1.0};
}

// Pages already there change at once; pages made later start with it.
void LinuxShell::appearance_changed() {
  const std::string script = page_start_script();
  for (auto& window : windows_) {
    if (WebPage* page = window->destroyed() ? nullptr : window->page()) {
      page->set_start_script(script);
      page->run_script(script);
      page->set_ground(page_ground(*window));
    }
    if (!window->destroyed())
      gtk_widget_queue_draw(GTK_WIDGET(window->window()));
  }
}

void LinuxShell::page_loaded(PageWindow& window) {
  trace_.mark("page", window.label());
}

void LinuxShell::page_on_screen(PageWindow& window) {
  trace_.mark("shown", window.label());
}

void LinuxShell::window_destroyed(PageWindow& window) {
  std::string label = window.label();
  schedule_page_release(false);
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& owned) { return owned.get() == &window; });
  if (it != windows_.end()) {
    // Released after the destroy signal has finished with it.
    std::shared_ptr<PageWindow> gone(std::move(*it));
    windows_.erase(it);
    dispatch_->post([gone] {});
  }
  if (window_event_handler_) {
    try {
      window_event_handler_(WindowEvent{label, WindowEventKind::destroyed});
    } catch (...) {
    }
  }
  // Like any desktop program, the shell asks to end once its last window is gone; the
  // application may refuse.
  if (windows_.empty() && !quitting_)
    request_exit(std::nullopt);
}

void LinuxShell::menu_bar_item(PageWindow&, const MenuItem& item) {
  // The application's items, and the quit item when the application names it, go to the menu
  // handlers as the tray menu's clicks do.
  if (!item.id.empty())
    deliver_menu_click(item.id);
  else if (item.kind == MenuItem::Kind::standard && item.standard == StandardMenuItem::quit)
    request_exit(0);
}

// ---- pages and the bridge ----

void LinuxShell::page_message(PageWindow& window, const std::string& message,
                              const PageReply& reply) {
  // Only the application's own pages may call it.
  if (!window.shows_own_page()) {
    reply.reject(
        PageReply::shell_error_text("calls are accepted from the application's pages only"));
    return;
  }
  auto call = parse_json_strict(message);
  if (!call.ok() || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string() ||
      (call->contains("args") && !(*call)["args"].is_object())) {
    reply.reject(PageReply::shell_error_text("unreadable call: expected {cmd, args}"));
    return;
  }
  std::string command = (*call)["cmd"].get<std::string>();
  Json args = call->contains("args") ? (*call)["args"] : Json::object();

  if (command.starts_with("shell:")) {
    if (command != kCloseWindowCommand) {
      reply.reject(PageReply::shell_error_text("command " + command + " not found"));
      return;
    }
    if (!config_.shell_command_granted || !config_.shell_command_granted(window.label(), command)) {
      reply.reject(PageReply::shell_error_text("command " + command + " is not allowed in window " +
                                               window.label()));
      return;
    }
    // A page may close its own window, and no other.
    if (!args.contains("label") || !args["label"].is_string()) {
      reply.reject(PageReply::shell_error_text(
          "argument label of command shell:close_window: a text is required"));
      return;
    }
    if (args["label"].get<std::string>() != window.label()) {
      reply.reject(PageReply::shell_error_text("a page may close only its own window"));
      return;
    }
    reply.resolve("null");
    std::string label = window.label();
    dispatch_->post([this, label] { close_window(label); });
    return;
  }

  bool handled = false;
  if (command_handler_) {
    try {
      handled = command_handler_(window.label(), command, to_compact_json(args), reply);
    } catch (...) {
      reply.reject(PageReply::shell_error_text("command " + command + " failed"));
      return;
    }
  }
  if (!handled)
    reply.reject(PageReply::shell_error_text("command " + command + " not found"));
}

bool LinuxShell::eval_script(std::string_view label, std::string_view script) {
  return with_window(label, [&](PageWindow& window) { window.run_script(std::string(script)); });
}

bool LinuxShell::emit(std::string_view label, std::string_view name,
                      std::string_view payload_json) {
  // The page receives the payload as JSON text and reads it itself; an event without payload
  // passes null.
  std::string payload =
      payload_json.empty() || payload_json == "null" ? "null" : js_string(payload_json);
  std::string script = "typeof window.__velamarkEvent==='function'&&window.__velamarkEvent(" +
                       js_string(name) + "," + payload + ");";
  return eval_script(label, script);
}

// ---- monitors ----

std::vector<Monitor> LinuxShell::monitors() {
  return on_main(
      [&] {
        std::vector<Monitor> result;
        GdkDisplay* display = gdk_display_get_default();
        int count = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i)
          result.push_back(to_monitor(gdk_display_get_monitor(display, i), i));
        return result;
      },
      std::vector<Monitor>{});
}

std::optional<Monitor> LinuxShell::primary_monitor() {
  return on_main(
      [&]() -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
          return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Without a primary monitor (a bare X server) the first one stands in.
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
          monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
          return std::nullopt;
        return to_monitor(monitor, monitor_index(display, monitor));
      },
      std::nullopt);
}

std::optional<Monitor> LinuxShell::cursor_monitor() {
  return on_main(
      [&]() -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
          return primary_monitor();
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        if (!monitor)
          return primary_monitor();
        return to_monitor(monitor, monitor_index(display, monitor));
      },
      std::nullopt);
}

// ---- tray ----

Status LinuxShell::create_tray(const TrayOptions& options) {
  return on_main(
      [&]() -> Status {
        if (!display_ready_ || options.id.empty() || find_tray(options.id))
          return AppError(ErrorCode::storage, "tray");
        trays_.push_back(std::make_unique<TrayIcon>(
            options, [this](const std::string& id) { deliver_menu_click(id); },
            [this] { tray_connected(); }, [this] { tray_menu_opening(); }));
        watch_tray_hosts();
        tray_head_start_until_ = std::chrono::steady_clock::now() + kTrayHeadStart;
        trace_.mark("tray", options.id);
        return ok_status();
      },
      Status(AppError(ErrorCode::storage, "tray")));
}

void LinuxShell::watch_tray_hosts() {
  if (tray_hosts_)
    return;
  tray_hosts_ = std::make_unique<TrayHostWatch>(
      kTrayHostGrace,
      [this](bool shown) {
        if (tray_host_handler_)
          tray_host_handler_(shown);
      },
      [this] {
        for (auto& tray : trays_)
          tray->x11_tray_changed();
      });
}

bool LinuxShell::tray_exists(std::string_view id) {
  return on_main([&] { return find_tray(id) != nullptr; }, false);
}

bool LinuxShell::set_tray_icon(std::string_view id, const std::string& icon) {
  return with_tray(id, [&](TrayIcon& tray) { tray.set_icon(icon); });
}

bool LinuxShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return with_tray(id, [&](TrayIcon& tray) { tray.set_tooltip(std::string(tooltip)); });
}

bool LinuxShell::set_tray_menu(std::string_view id, const MenuModel& menu) {
  return with_tray(id, [&](TrayIcon& tray) { tray.set_menu(menu); });
}

// Neither the StatusNotifierItem protocol nor the X11 tray tells a client where its icon is.
std::optional<ScreenRect> LinuxShell::tray_rect(std::string_view) {
  return std::nullopt;
}

// ---- global shortcuts ----

Status LinuxShell::register_shortcut(std::string_view accelerator) {
  return on_main(
      [&]() -> Status {
        if (!shortcuts_)
          return AppError(ErrorCode::invalid_settings, "taken");
        return shortcuts_->add(accelerator);
      },
      Status(AppError(ErrorCode::invalid_settings, "taken")));
}

Status LinuxShell::unregister_shortcut(std::string_view accelerator) {
  return on_main(
      [&]() -> Status { return shortcuts_ ? shortcuts_->remove(accelerator) : ok_status(); },
      ok_status());
}

Status LinuxShell::unregister_all_shortcuts() {
  return on_main([&]() -> Status { return shortcuts_ ? shortcuts_->remove_all() : ok_status(); },
                 ok_status());
}

std::vector<std::string> LinuxShell::registered_shortcuts() {
  return on_main([&] { return shortcuts_ ? shortcuts_->registered() : std::vector<std::string>{}; },
                 std::vector<std::string>{});
}

}  // namespace velamark::gtk
