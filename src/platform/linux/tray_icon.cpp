#include "platform/linux/tray_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/menu_keys.hpp"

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

TrayIcon::TrayIcon(const TrayOptions& options, ClickHandler on_click,
                   std::function<void()> on_connected)
    : id_(options.id),
      tooltip_(options.tooltip),
      on_click_(std::move(on_click)),
      on_connected_(std::move(on_connected)) {
  indicator_.reset(app_indicator_new(options.id.c_str(), options.icon_file.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), this);
  // The indicator's title is what tray hosts show as the icon's tooltip.
  app_indicator_set_title(indicator_.get(), options.tooltip.c_str());
  app_indicator_set_icon_full(indicator_.get(), options.icon_file.c_str(), options.tooltip.c_str());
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
  if (indicator_)
    g_signal_handlers_disconnect_by_data(indicator_.get(), this);
  if (indicator_)
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  if (menu_)
    gtk_widget_destroy(menu_.get());
}

void TrayIcon::set_icon(const std::string& icon_file) {
  app_indicator_set_icon_full(indicator_.get(), icon_file.c_str(), tooltip_.c_str());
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

}  // namespace velamark::gtk
