#include "platform/linux/x11_tray_fallback.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

// GtkStatusIcon is what the X11 tray speaks; GTK 3 marks it deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace velamark::gtk {

namespace {

// Adds the indicator's icon folder to the icon theme once: every addition makes the theme
// look through all its folders again, and the icon changes eight times a second while busy.
void add_icon_folder(const gchar* folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  // The returned array is a copy that the caller frees, hence the g_strfreev below.
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i)
    known = g_strcmp0(path[i], folder) == 0;
  g_strfreev(path);
  if (!known)
    gtk_icon_theme_append_search_path(theme, folder);
}

void show_indicator_state(AppIndicator* indicator, GtkStatusIcon* icon) {
  const AppIndicatorStatus status = app_indicator_get_status(indicator);
  const gchar* name = status == APP_INDICATOR_STATUS_ATTENTION
                          ? app_indicator_get_attention_icon(indicator)
                          : app_indicator_get_icon(indicator);
  // A null or empty name keeps the current image, but visibility below still follows the status.
  if (name && *name) {
    // A name that exists as a path is loaded as a file. Any other name is looked up in the theme,
    // after the indicator's theme folder has been added so that lookup can find it.
    if (g_file_test(name, G_FILE_TEST_EXISTS)) {
      gtk_status_icon_set_from_file(icon, name);
    } else {
      if (const gchar* theme_path = app_indicator_get_icon_theme_path(indicator))
        add_icon_folder(theme_path);
      gtk_status_icon_set_from_icon_name(icon, name);
    }
  }
  gtk_status_icon_set_visible(icon, status != APP_INDICATOR_STATUS_PASSIVE);
}

void on_icon_changed(AppIndicator* indicator, gpointer icon) noexcept {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void on_status_changed(AppIndicator* indicator, const gchar*, gpointer icon) noexcept {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void pop_up_menu(GtkStatusIcon* icon, AppIndicator* indicator, guint button, guint32 time) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator))
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_left_click(GtkStatusIcon* icon, gpointer indicator) noexcept {
  // "activate" carries no button or time, so button 1 and the time of the current event are used.
  pop_up_menu(icon, APP_INDICATOR(indicator), 1, gtk_get_current_event_time());
}

void on_right_click(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) noexcept {
  pop_up_menu(icon, APP_INDICATOR(indicator), button, time);
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) noexcept {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const gchar* title = app_indicator_get_title(indicator))
    gtk_status_icon_set_title(icon, title);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_icon_changed), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(on_icon_changed),
                   icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_status_changed), icon);
  // The icon's handlers carry the indicator and the indicator's handlers carry the icon, the
  // pairing that drop_status_icon's disconnects by data rely on.
  g_signal_connect(icon, "activate", G_CALLBACK(on_left_click), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_right_click), indicator);
  show_indicator_state(indicator, icon);
  return icon;
}

// A StatusNotifier host appeared: the status icon goes.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) noexcept {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  // Releases the reference from gtk_status_icon_new.
  g_object_unref(icon);
}

}  // namespace

void use_own_x11_tray_fallback() {
  // The class stays referenced for the life of the process, as every registered class does.
  auto* indicator_class = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  // The hooks are set on the class, so every indicator made afterwards shares them.
  indicator_class->fallback = make_status_icon;
  indicator_class->unfallback = drop_status_icon;
}

}  // namespace velamark::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
