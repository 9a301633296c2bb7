#pragma once

#include <functional>
#include <optional>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/gobject_owner.hpp"
#include "shell/desktop_appearance.hpp"

namespace velamark::gtk {

// Follows the desktop's look for the pages: GTK's theme settings and interface font (which the
// desktop's settings daemon publishes over XSETTINGS, live), GTK_THEME, and the desktop portal's
// colour scheme where a portal runs (never started for this). Main thread only; `changed` is
// called there when the pages' appearance changes after the watch was made.
class AppearanceWatch {
 public:
  // `bus`: the session bus, or null (no portal then).
  AppearanceWatch(GDBusConnection* bus, std::function<void()> changed);
  ~AppearanceWatch();
  AppearanceWatch(const AppearanceWatch&) = delete;
  AppearanceWatch& operator=(const AppearanceWatch&) = delete;

  const PageAppearance& current() const { return current_; }

 private:
  static void on_setting(GObject*, GParamSpec*, gpointer self) noexcept;
  static void on_portal_read(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer self) noexcept;
  // Reads the appearance again; true when it changed.
  bool update();
  void notify_if_changed();
  void read_portal();

  std::function<void()> changed_;
  GObjectOwner<GtkSettings> settings_;
  GObjectOwner<GDBusConnection> bus_;
  GObjectOwner<GCancellable> cancellable_;
  guint portal_subscription_ = 0;
  std::optional<unsigned> portal_color_scheme_;
  PageAppearance current_;
};

}  // namespace velamark::gtk
