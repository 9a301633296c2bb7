/*
 * Decides whether a tray host can show the icon, and reports that to `on_shown_`. A session-bus
 * name watch follows the StatusNotifier watcher: when it appears, the watch subscribes to the
 * watcher's host signals and reads IsStatusNotifierHostRegistered asynchronously. On X11, a GDK
 * event filter finds the tray manager again whenever it changes. Each change ends in update(),
 * which reports true at once but reports false only through a grace timer. forget_watcher() drops
 * all watcher state, both before new state is taken and on destruction.
 */
#include "platform/linux/tray_host_watch.hpp"

#include <string_view>

#include <gdk/gdkx.h>

#include "platform/linux/guarded_call.hpp"
#include "platform/linux/x11_tray.hpp"

namespace velamark::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayHostWatch::TrayHostWatch(std::chrono::milliseconds grace,
                             std::function<void(bool shown)> on_shown,
                             std::function<void()> on_x11_tray_changed)
    : grace_(grace),
      on_shown_(std::move(on_shown)),
      on_x11_tray_changed_(std::move(on_x11_tray_changed)) {
  // Until either callback of this watch runs, bus_answered_ stays false and shown() answers false.
  name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 on_watcher_appeared, on_watcher_vanished, this, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  x11_ = display && GDK_IS_X11_DISPLAY(display);
  if (x11_) {
    gdk_window_add_filter(nullptr, on_x_event, this);
    find_x11_tray();
  }
  // reported_ starts empty, so with nothing shown yet this arms the grace timer. False is then
  // reported only if no host turns up within the grace period.
  update();
}

// The timer is removed first so on_grace_over never runs with a destroyed `this`. forget_watcher()
// cancels a pending read, and on_host_read returns on cancellation without touching `data`.
TrayHostWatch::~TrayHostWatch() {
  if (grace_timer_)
    g_source_remove(grace_timer_);
  if (x11_)
    gdk_window_remove_filter(nullptr, on_x_event, this);
  forget_watcher();
  if (name_watch_)
    g_bus_unwatch_name(name_watch_);
}

// ---- StatusNotifier ----

void TrayHostWatch::on_watcher_appeared(GDBusConnection* bus, const char*, const char*,
                                        gpointer data) noexcept {
  auto* self = static_cast<TrayHostWatch*>(data);
  guarded([&] {
    // The previous watcher's subscription and pending read are dropped first. sni_host_ stays
    // false until the new read answers.
    self->forget_watcher();
    self->bus_answered_ = true;
    self->watcher_ = true;
    self->bus_ = GObjectOwner<GDBusConnection>::ref(bus);
    self->signals_ = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, self, nullptr);
    self->read_host_registered();
    self->update();
  });
}

void TrayHostWatch::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) noexcept {
  auto* self = static_cast<TrayHostWatch*>(data);
  guarded([&] {
    self->forget_watcher();
    self->bus_answered_ = true;
    self->update();
  });
}

void TrayHostWatch::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                      const char* signal, GVariant*, gpointer data) noexcept {
  // A null signal name is treated as empty and ignored.
  const std::string_view name = signal ? signal : "";
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
    guarded([&] { static_cast<TrayHostWatch*>(data)->read_host_registered(); });
}

void TrayHostWatch::read_host_registered() {
  if (!bus_)
    return;
  // Only the newest read may set sni_host_, so an earlier one still in flight is cancelled.
  if (host_read_)
    g_cancellable_cancel(host_read_.get());
  host_read_.reset(g_cancellable_new());
  // NO_AUTO_START keeps the call from starting a watcher through bus activation.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         host_read_.get(), on_host_read, this);
}

void TrayHostWatch::on_host_read(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GVariantOwner reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  GErrorOwner error(raw);
  // A cancelled read belongs to a watcher (or a watch) that is gone: `data` may be too.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  auto* self = static_cast<TrayHostWatch*>(data);
  guarded([&] {
    bool registered = false;
    // A failed read leaves `reply` null, and a non-boolean value also counts as no host
    // registered.
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply.get(), "(v)", &value);
      registered =
          g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    self->sni_host_ = registered;
    self->update();
  });
}

void TrayHostWatch::forget_watcher() {
  if (host_read_)
    g_cancellable_cancel(host_read_.get());
  host_read_.reset();
  if (signals_ && bus_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), signals_);
  signals_ = 0;
  bus_.reset();
  watcher_ = false;
  sni_host_ = false;
}

// ---- X11 ----

GdkFilterReturn TrayHostWatch::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<TrayHostWatch*>(data);
  // GDK_FILTER_CONTINUE is returned for every event, so GDK still handles them all.
  if (is_x11_tray_announcement(xevent) || is_x11_tray_manager_change(xevent, self->x11_manager_)) {
    guarded([&] {
      self->find_x11_tray();
      if (self->on_x11_tray_changed_)
        self->on_x11_tray_changed_();
      self->update();
    });
  }
  return GDK_FILTER_CONTINUE;
}

void TrayHostWatch::find_x11_tray() {
  x11_manager_ = x11_tray_manager();
  watch_x11_tray_manager(x11_manager_);
}

// ---- what is reported ----

bool TrayHostWatch::shown() const {
  // With a watcher there, the icon goes to it and nowhere else; until the bus has told whether
  // one is there, nothing is known.
  if (!bus_answered_)
    return false;
  // A watcher without a registered host gives false even when an X11 tray manager exists, since
  // the icon registers only with the watcher.
  return watcher_ ? sni_host_ : x11_manager_ != 0;
}

void TrayHostWatch::update() {
  if (shown()) {
    if (grace_timer_)
      g_source_remove(grace_timer_);
    grace_timer_ = 0;
    // An empty reported_ also differs from true, so the first true is always reported.
    if (reported_ != true) {
      reported_ = true;
      guarded([&] { on_shown_(true); });
    }
  } else if (reported_ != false && grace_timer_ == 0) {
    grace_timer_ = g_timeout_add(static_cast<guint>(grace_.count()), on_grace_over, this);
  }
}

gboolean TrayHostWatch::on_grace_over(gpointer data) noexcept {
  auto* self = static_cast<TrayHostWatch*>(data);
  self->grace_timer_ = 0;
  // shown() is checked again at expiry, since the state may have changed without cancelling the
  // timer.
  if (!self->shown() && self->reported_ != false) {
    self->reported_ = false;
    guarded([&] { self->on_shown_(false); });
  }
  return G_SOURCE_REMOVE;
}

}  // namespace velamark::gtk
