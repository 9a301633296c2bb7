#pragma once

#include <functional>
#include <map>
#include <string>

#include <gio/gio.h>

#include "platform/linux/gobject_owner.hpp"

namespace velamark::gtk {

// One tray icon as a StatusNotifierItem (the org.kde.StatusNotifierItem interface) on the
// session bus: its object answers the host's property reads and clicks, and it registers with
// the StatusNotifierWatcher whenever one owns its name, so a panel that restarts gets the item
// again. The menu itself is exported apart (com.canonical.dbusmenu at `menu_path`).
//
// Hosts differ in how they open a menu: some read ItemIsMenu and show the exported menu, others
// call Activate on a left click and ContextMenu on a right click; both ask `open_menu` to show
// it at the screen point they pass. Main thread only.
class StatusNotifierItem {
 public:
  struct Handlers {
    // `on_screen` is false when the host is known to give points in its own window's
    // coordinates, which say nothing about where on the screen the user clicked.
    std::function<void(int x, int y, bool on_screen)> open_menu;
    // Whether a watcher holds the item now: after each registration, or when the watcher went
    // (also at start when there is none) or refused it.
    std::function<void(bool held)> held;
  };

  // `bus` may be null (no session bus): the item then reports at once that nobody holds it.
  StatusNotifierItem(GDBusConnection* bus, std::string object_path, std::string id,
                     std::string menu_path, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The picture: its name in `icon_theme_path` and its pixels (a(iiay), ARGB32 in network byte
  // order, one entry per size; taken over, may be null).
  void set_icon(const std::string& name, GVariant* pixmaps);
  void set_icon_theme_path(const std::string& path);
  // The tooltip's text; also the item's title, which some hosts show in its place.
  void set_tooltip(const std::string& text);
  // The menu's layout changed: hosts that keep the menu path read it again.
  void menu_changed();

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) noexcept;
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError**, gpointer self) noexcept;
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                  gpointer self) noexcept;
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self) noexcept;
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self) noexcept;
  static void on_host_process(GObject* bus, GAsyncResult* result, gpointer lookup) noexcept;
  void open_menu_for(const std::string& host, int x, int y);
  GVariant* property(const std::string& name) const;
  void emit(const char* signal, GVariant* arguments = nullptr);
  void register_with_watcher();
  void report_held(bool held);

  GObjectOwner<GDBusConnection> bus_;
  std::string object_path_;
  std::string id_;
  std::string menu_path_;
  Handlers handlers_;

  std::string icon_name_;
  GVariantOwner pixmaps_;
  std::string icon_theme_path_;
  std::string tooltip_;

  guint object_ = 0;
  guint watcher_watch_ = 0;
  GObjectOwner<GCancellable> registration_;
  // Per host (its bus name): whether its points are screen points.
  std::map<std::string, bool> host_points_on_screen_;
  GObjectOwner<GCancellable> host_lookups_;
};

}  // namespace velamark::gtk
