#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/status_notifier_item.hpp"
#include "shell/shell_types.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace velamark::gtk {

// Builds a GTK menu from a menu model; a click on an item calls `on_click` with its id.
// Standard items have no meaning in a tray menu and are left out. The items' accelerators go
// into `keys`, which must live as long as the menu.
GtkWidget* build_gtk_menu(const MenuModel& model, GtkAccelGroup* keys,
                          const std::function<void(const std::string&)>& on_click);

// One tray icon. While a StatusNotifierWatcher holds it, it is a StatusNotifierItem whose menu
// is exported over D-Bus (com.canonical.dbusmenu) and which opens that menu itself when the host
// calls Activate or ContextMenu; the host gets the picture in the application's colours by name
// and as pixels. Otherwise it is an icon of the X11 system tray, whose menu opens on any click
// and which shows its pictures in white or in black, by the colours that the tray declares or,
// without them, by what the tray shows behind the icon. Main thread only.
class TrayIcon {
 public:
  using ClickHandler = std::function<void(const std::string& item_id)>;

  // `on_connected` runs when a tray host has taken the icon; `on_menu_opening` when its menu is
  // about to be shown, by a tray host or by the icon itself.
  TrayIcon(const TrayOptions& options, ClickHandler on_click, std::function<void()> on_connected,
           std::function<void()> on_menu_opening);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  void set_icon(const std::string& icon);
  void set_tooltip(const std::string& tooltip);
  void set_menu(const MenuModel& menu);
  // The X11 tray manager changed, or the colours it declares: the icon looks at them again.
  void x11_tray_changed();

 private:
  void held_by_watcher(bool held);
  void open_menu_at(int x, int y, bool on_screen);
  bool try_open_menu();
  static gboolean on_open_retry(gpointer self) noexcept;
  void stop_open_retries();
  GVariant* pixmaps(const std::string& icon);

  // ---- the X11 tray ----
  void enter_x11_tray();
  void leave_x11_tray();
  static void on_x11_activate(GtkStatusIcon*, gpointer self) noexcept;
  static gboolean on_exported_menu_about_to_show(gpointer, gpointer self) noexcept;
  static void on_menu_shown(gpointer, gpointer self) noexcept;
  void menu_opening();
  static void on_x11_popup(GtkStatusIcon*, guint button, guint time, gpointer self) noexcept;
  static void on_embedded_changed(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_background_check(gpointer self) noexcept;
  void show_x11_icon();
  std::optional<bool> choose_white() const;
  void check_x11_colours();
  void stop_background_checks();
  unsigned long x11_icon_window() const;

  std::string id_;
  std::string icon_folder_;
  std::string tooltip_;
  std::string icon_;
  ClickHandler on_click_;
  std::function<void()> on_connected_;
  std::function<void()> on_menu_opening_;
  GObjectOwner<GtkWidget> menu_;
  GObjectOwner<GtkAccelGroup> menu_keys_;  // the menu's accelerators, shown only
  GObjectOwner<DbusmenuServer> menu_export_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::map<std::string, GVariantOwner> pixmap_cache_;

  // A menu to open at a point, tried again while another client holds the pointer.
  int open_x_ = 0;
  int open_y_ = 0;
  int open_tries_ = 0;
  guint open_retry_ = 0;

  GtkStatusIcon* x11_icon_ = nullptr;  // while no watcher holds the item
  bool white_ = false;
  guint background_check_ = 0;
  int background_tries_ = 0;
};

}  // namespace velamark::gtk
