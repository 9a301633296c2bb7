#pragma once

#include <functional>
#include <optional>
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
// menu opens on any click. Its pictures are named files in its icon folder (see TrayOptions):
// a StatusNotifier host gets the symbolic ones and draws them in the panel's colour; in the X11
// tray, which shows pictures as they are, the icon shows them in white or in black, by the
// colours that the tray declares or, without them, by what the tray shows behind the icon.
class TrayIcon {
 public:
  using ClickHandler = std::function<void(const std::string& item_id)>;

  // `on_connected` runs when a tray host has taken the icon.
  TrayIcon(const TrayOptions& options, ClickHandler on_click, std::function<void()> on_connected);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  void set_icon(const std::string& icon);
  void set_tooltip(const std::string& tooltip);
  void set_menu(const MenuModel& menu);
  // The X11 tray manager changed, or the colours it declares: the icon looks at them again.
  void x11_tray_changed();

  // Called by the indicator as it moves to the X11 tray (no StatusNotifier host took the icon)
  // and back.
  void entering_x11_tray();
  void watch_x11_icon(GtkStatusIcon* icon);
  void forget_x11_icon(GtkStatusIcon* icon);
  void left_x11_tray();

 private:
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) noexcept;
  static void on_embedded_changed(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_background_check(gpointer self) noexcept;
  std::string shown_icon() const;
  void show_icon();
  std::optional<bool> choose_white() const;
  void check_x11_colours();
  void stop_background_checks();
  unsigned long x11_icon_window() const;

  std::string id_;
  std::string tooltip_;
  std::string icon_;
  ClickHandler on_click_;
  std::function<void()> on_connected_;
  GObjectOwner<AppIndicator> indicator_;
  GObjectOwner<GtkWidget> menu_;
  GObjectOwner<GtkAccelGroup> menu_keys_;  // the menu's accelerators, shown only

  bool in_x11_tray_ = false;
  bool white_ = false;
  GtkStatusIcon* x11_icon_ = nullptr;  // the indicator's, while it is in the X11 tray
  guint background_check_ = 0;
  int background_tries_ = 0;
};

}  // namespace velamark::gtk
