#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/linux/gobject_owner.hpp"

namespace velamark::gtk {

// Follows the tray hosts of the session, as the tray icon meets them: while a StatusNotifier
// watcher owns its name on the session bus, the icon registers there and shows only when a
// StatusNotifier host has registered with the watcher; without a watcher, the icon goes to the
// X11 system tray and shows when a tray manager owns the tray's selection.
//
// Reports `shown` true as soon as a host is there, and false once none has been there for the
// grace period (at start too): a host that is starting with the session, or a panel that
// restarts, is given that time. Also reports every change of the X11 tray manager or of the
// colours it declares. Main thread only.
class TrayHostWatch {
 public:
  TrayHostWatch(std::chrono::milliseconds grace, std::function<void(bool shown)> on_shown,
                std::function<void()> on_x11_tray_changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

 private:
  static void on_watcher_appeared(GDBusConnection* bus, const char*, const char*,
                                  gpointer self) noexcept;
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self) noexcept;
  static void on_watcher_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant*, gpointer self) noexcept;
  static void on_host_read(GObject* bus, GAsyncResult* result, gpointer self) noexcept;
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) noexcept;
  static gboolean on_grace_over(gpointer self) noexcept;
  void read_host_registered();
  void forget_watcher();
  void find_x11_tray();
  bool shown() const;
  void update();

  std::chrono::milliseconds grace_;
  std::function<void(bool)> on_shown_;
  std::function<void()> on_x11_tray_changed_;

  guint name_watch_ = 0;
  bool bus_answered_ = false;          // whether a watcher is there is known
  GObjectOwner<GDBusConnection> bus_;  // while the watcher is there
  guint signals_ = 0;
  GObjectOwner<GCancellable> host_read_;
  bool watcher_ = false;
  bool sni_host_ = false;

  bool x11_ = false;  // the display is X11: its tray is followed
  unsigned long x11_manager_ = 0;

  guint grace_timer_ = 0;
  std::optional<bool> reported_;
};

}  // namespace velamark::gtk
