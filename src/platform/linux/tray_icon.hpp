#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.hpp"
#include "shell/shell_types.hpp"

typedef struct _AppIndicator AppIndicator;

namespace velamark::gtk {

// Builds a GTK menu from a menu model; a click on an item calls `on_click` with its id.
// Standard items have no meaning in a tray menu and are left out. The items' accelerators go
// into `keys`, which must live as long as the menu.
GtkWidget* build_gtk_menu(const MenuModel& model, GtkAccelGroup* keys,
                          const std::function<void(const std::string&)>& on_click);

// One tray icon: an AppIndicator (StatusNotifierItem, with the X11 tray as its fallback) whose
// menu opens on any click. Icons are image files.
class TrayIcon {
 public:
  using ClickHandler = std::function<void(const std::string& item_id)>;

  // `on_connected` runs when a tray host has taken the icon.
  TrayIcon(const TrayOptions& options, ClickHandler on_click, std::function<void()> on_connected);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  void set_icon(const std::string& icon_file);
  void set_tooltip(const std::string& tooltip);
  void set_menu(const MenuModel& menu);

 private:
  std::string id_;
  std::string tooltip_;
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) noexcept;

  ClickHandler on_click_;
  std::function<void()> on_connected_;
  GObjectOwner<AppIndicator> indicator_;
  GObjectOwner<GtkWidget> menu_;
  GObjectOwner<GtkAccelGroup> menu_keys_;  // the menu's accelerators, shown only
};

}  // namespace velamark::gtk
