#include "platform/linux/tray_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/menu_keys.hpp"
#include "platform/linux/x11_tray.hpp"

namespace velamark::gtk {

namespace {

// The click target of one menu item, freed with the item.
struct ItemClick {
  std::string id;
  std::function<void(const std::string&)> on_click;
};

void on_item_activate(GtkMenuItem*, gpointer data) noexcept {
  auto* click = static_cast<ItemClick*>(data);
  try {
    click->on_click(click->id);
  } catch (...) {
    // A handler's failure stays with that click.
  }
}

void free_item_click(gpointer data, GClosure*) noexcept {
  delete static_cast<ItemClick*>(data);
}

// The accelerator is only shown beside the label; the shortcut itself is registered apart. It
// goes in as an accelerator of the item, in a group that no window uses, so that it never fires
// here: the menu exported over D-Bus takes an item's shortcut from its accelerator (not from its
// label), and tray hosts show it from there.
void show_accelerator(GtkWidget* item, GtkAccelGroup* keys, const std::string& text) {
  guint key = 0;
  GdkModifierType modifiers{};
  if (gdk_key_of(text, key, modifiers))
    gtk_widget_add_accelerator(item, "activate", keys, key, modifiers, GTK_ACCEL_VISIBLE);
}

void append_items(GtkMenuShell* shell, GtkAccelGroup* keys, const MenuModel& model,
                  const std::function<void(const std::string&)>& on_click) {
  for (const MenuItem& entry : model) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::submenu: {
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        append_items(GTK_MENU_SHELL(sub), keys, entry.children, on_click);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
      case MenuItem::Kind::item:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        if (!entry.accelerator.empty())
          show_accelerator(item, keys, entry.accelerator);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                              new ItemClick{entry.id, on_click}, free_item_click, GConnectFlags{});
        break;
      case MenuItem::Kind::standard:
        continue;
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace

GtkWidget* build_gtk_menu(const MenuModel& model, GtkAccelGroup* keys,
                          const std::function<void(const std::string&)>& on_click) {
  GtkWidget* menu = gtk_menu_new();
  append_items(GTK_MENU_SHELL(menu), keys, model, on_click);
  return menu;
}

namespace {

// The indicator with its fallback to the X11 tray watched: in that tray the icon shows the
// pictures in black or white, whichever stands out (the tray draws them as they are), and it
// is told when the tray has taken it.
struct VelamarkIndicator {
  AppIndicator parent;
};
struct VelamarkIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(VelamarkIndicator, velamark_indicator, APP_INDICATOR_TYPE)

constexpr const char* kTrayIconKey = "velamark-tray-icon";

TrayIcon* tray_of(AppIndicator* indicator) {
  return static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), kTrayIconKey));
}

GtkStatusIcon* velamark_indicator_fallback(AppIndicator* indicator) noexcept {
  TrayIcon* tray = tray_of(indicator);
  // The pictures change before the tray icon is made, so it never loads the symbolic ones.
  if (tray)
    tray->entering_x11_tray();
  auto* parent = APP_INDICATOR_CLASS(velamark_indicator_parent_class);
  GtkStatusIcon* icon = parent->fallback ? parent->fallback(indicator) : nullptr;
  if (tray && icon)
    tray->watch_x11_icon(icon);
  return icon;
}

void velamark_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) noexcept {
  TrayIcon* tray = tray_of(indicator);
  if (tray)
    tray->forget_x11_icon(icon);
  auto* parent = APP_INDICATOR_CLASS(velamark_indicator_parent_class);
  if (parent->unfallback)
    parent->unfallback(indicator, icon);
  if (tray)
    tray->left_x11_tray();
}

void velamark_indicator_class_init(VelamarkIndicatorClass* klass) {
  AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
  base->fallback = velamark_indicator_fallback;
  base->unfallback = velamark_indicator_unfallback;
}

void velamark_indicator_init(VelamarkIndicator*) {}

// How often, and how many times, the background behind a newly docked X11 tray icon is looked
// for until the tray shows the icon.
constexpr guint kBackgroundRetryMs = 100;
constexpr int kBackgroundTries = 30;

}  // namespace

TrayIcon::TrayIcon(const TrayOptions& options, ClickHandler on_click,
                   std::function<void()> on_connected)
    : id_(options.id),
      tooltip_(options.tooltip),
      icon_(options.icon),
      on_click_(std::move(on_click)),
      on_connected_(std::move(on_connected)) {
  const std::string shown = shown_icon();
  indicator_.reset(APP_INDICATOR(g_object_new(
      velamark_indicator_get_type(), "id", options.id.c_str(), "category", "ApplicationStatus",
      "icon-name", shown.c_str(), "icon-theme-path", options.icon_folder.c_str(), nullptr)));
  g_object_set_data(G_OBJECT(indicator_.get()), kTrayIconKey, this);
  g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), this);
  // The indicator's title is what tray hosts show as the icon's tooltip.
  app_indicator_set_title(indicator_.get(), options.tooltip.c_str());
  app_indicator_set_icon_full(indicator_.get(), shown.c_str(), options.tooltip.c_str());
  set_menu(options.menu);
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

void TrayIcon::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  if (connected && self->on_connected_) {
    try {
      self->on_connected_();
    } catch (...) {
    }
  }
}

TrayIcon::~TrayIcon() {
  stop_background_checks();
  if (x11_icon_)
    g_signal_handlers_disconnect_by_data(x11_icon_, this);
  if (indicator_) {
    g_object_set_data(G_OBJECT(indicator_.get()), kTrayIconKey, nullptr);
    g_signal_handlers_disconnect_by_data(indicator_.get(), this);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  if (menu_)
    gtk_widget_destroy(menu_.get());
}

std::string TrayIcon::shown_icon() const {
  // StatusNotifier hosts get the picture in the application's colours: several panels show a
  // named icon as it is, without recolouring a symbolic one.
  if (!in_x11_tray_)
    return icon_;
  return icon_ + std::string(white_ ? kTrayIconWhite : kTrayIconBlack);
}

void TrayIcon::show_icon() {
  app_indicator_set_icon_full(indicator_.get(), shown_icon().c_str(), tooltip_.c_str());
}

void TrayIcon::set_icon(const std::string& icon) {
  icon_ = icon;
  show_icon();
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  app_indicator_set_title(indicator_.get(), tooltip.c_str());
}

void TrayIcon::set_menu(const MenuModel& menu) {
  GObjectOwner<GtkAccelGroup> keys(gtk_accel_group_new());
  GtkWidget* built = build_gtk_menu(menu, keys.get(), on_click_);
  GObjectOwner<GtkWidget> owner(GTK_WIDGET(g_object_ref_sink(built)));
  app_indicator_set_menu(indicator_.get(), GTK_MENU(built));
  if (menu_)
    gtk_widget_destroy(menu_.get());
  menu_ = std::move(owner);
  menu_keys_ = std::move(keys);
}

// ---- the X11 tray ----

void TrayIcon::entering_x11_tray() {
  in_x11_tray_ = true;
  check_x11_colours();
}

void TrayIcon::left_x11_tray() {
  in_x11_tray_ = false;
  show_icon();
}

void TrayIcon::watch_x11_icon(GtkStatusIcon* icon) {
  x11_icon_ = icon;
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
  x11_tray_changed();
}

void TrayIcon::forget_x11_icon(GtkStatusIcon* icon) {
  stop_background_checks();
  g_signal_handlers_disconnect_by_data(icon, this);
  if (x11_icon_ == icon)
    x11_icon_ = nullptr;
}

void TrayIcon::on_embedded_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  static_cast<TrayIcon*>(data)->x11_tray_changed();
}

void TrayIcon::x11_tray_changed() {
  if (!in_x11_tray_)
    return;
  stop_background_checks();
  background_tries_ = kBackgroundTries;
  check_x11_colours();
}

// White pixels where the tray declares a light foreground; else where what the tray shows
// behind the icon is dark; else, while that cannot be seen, where the theme's text is light.
std::optional<bool> TrayIcon::choose_white() const {
  if (auto foreground = x11_tray_foreground_luminance(x11_tray_manager()))
    return *foreground > 0.5;
  if (auto background = x11_background_luminance(x11_icon_window()))
    return *background < 0.5;
  return std::nullopt;
}

void TrayIcon::check_x11_colours() {
  const std::optional<bool> white = choose_white();
  if (!white && x11_icon_window() != 0 && background_tries_-- > 0) {
    // Docked but not on the screen yet: look again shortly.
    background_check_ = g_timeout_add(kBackgroundRetryMs, on_background_check, this);
  }
  white_ = white.value_or(theme_foreground_luminance() > 0.5);
  show_icon();  // the indicator ignores a picture that does not change
}

gboolean TrayIcon::on_background_check(gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  self->background_check_ = 0;
  self->check_x11_colours();
  return G_SOURCE_REMOVE;
}

void TrayIcon::stop_background_checks() {
  if (background_check_)
    g_source_remove(background_check_);
  background_check_ = 0;
}

unsigned long TrayIcon::x11_icon_window() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!x11_icon_ || !gtk_status_icon_is_embedded(x11_icon_))
    return 0;
  return gtk_status_icon_get_x11_window_id(x11_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace velamark::gtk
