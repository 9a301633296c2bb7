/*
 * Keeps a PageAppearance in step with the desktop. GTK settings notifications, the portal's
 * SettingChanged signal and a one-time asynchronous portal Read all end in update(), which gathers
 * the facts, derives the appearance and reports whether it changed. The constructor computes the
 * first value before subscribing, so `changed` fires only for later changes. The destructor
 * cancels the pending Read and drops both subscriptions.
 */
#include "platform/linux/appearance_watch.hpp"

#include <string>

#include "platform/linux/guarded_call.hpp"

namespace velamark::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The portal's value, wrapped in one or more variants depending on its version.
std::optional<unsigned> color_scheme_of(GVariant* value) {
  // Takes its own reference so the loop can unref each layer as it unwraps, leaving the caller's
  // reference untouched.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<unsigned> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    scheme = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return scheme;
}

std::string string_setting(GtkSettings* settings, const char* name) {
  gchar* value = nullptr;
  // g_object_get hands back a copy that must be freed; an unset string becomes empty.
  g_object_get(settings, name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

}  // namespace

AppearanceWatch::AppearanceWatch(GDBusConnection* bus, std::function<void()> changed)
    : changed_(std::move(changed)),
      settings_(GObjectOwner<GtkSettings>::ref(gtk_settings_get_default())),
      bus_(GObjectOwner<GDBusConnection>::ref(bus)),
      cancellable_(g_cancellable_new()) {
  if (settings_) {
    for (const char* name : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme",
                             "notify::gtk-font-name", "notify::gtk-xft-dpi"})
      g_signal_connect(settings_.get(), name, G_CALLBACK(on_setting), this);
  }
  // Runs before any subscription, so the first appearance is stored without calling `changed`.
  update();
  if (bus_) {
    // The match on the namespace argument narrows delivery; the key is still checked in the
    // handler.
    portal_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
        kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
    read_portal();
  }
}

AppearanceWatch::~AppearanceWatch() {
  g_cancellable_cancel(cancellable_.get());
  if (portal_subscription_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
  if (settings_)
    g_signal_handlers_disconnect_by_data(settings_.get(), this);
}

// Asked once, without starting a portal that does not run: only a desktop that has one says.
void AppearanceWatch::read_portal() {
  // The reply must be one variant, else the call fails; 2000 ms bounds the wait.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kPortalSettings, "Read",
                         g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                         cancellable_.get(), on_portal_read, this);
}

void AppearanceWatch::on_portal_read(GObject* source, GAsyncResult* result,
                                     gpointer data) noexcept {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A cancelled call still reaches this callback, so `data` is touched only after a reply arrived,
  // while the watch still exists.
  if (!reply) {
    // The watch is gone (cancelled), or there is no portal or none that knows the key: the
    // theme alone decides.
    g_error_free(error);
    return;
  }
  auto* self = static_cast<AppearanceWatch*>(data);
  GVariant* value = g_variant_get_child_value(reply, 0);
  guarded([&] {
    self->portal_color_scheme_ = color_scheme_of(value);
    self->notify_if_changed();
  });
  g_variant_unref(value);
  g_variant_unref(reply);
}

void AppearanceWatch::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer data) noexcept {
  auto* self = static_cast<AppearanceWatch*>(data);
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // g_variant_get on another shape would not fill the outputs, so other signatures are ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return;
  // The strings are borrowed from parameters; value is a new reference, dropped below.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0) {
    guarded([&] {
      self->portal_color_scheme_ = color_scheme_of(value);
      self->notify_if_changed();
    });
  }
  g_variant_unref(value);
}

void AppearanceWatch::on_setting(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<AppearanceWatch*>(data);
  guarded([&] { self->notify_if_changed(); });
}

void AppearanceWatch::notify_if_changed() {
  if (update() && changed_)
    changed_();
}

bool AppearanceWatch::update() {
  DesktopThemeFacts facts;
  const gchar* env = g_getenv("GTK_THEME");
  facts.gtk_theme_env = env ? env : "";
  facts.portal_color_scheme = portal_color_scheme_;
  PageAppearance appearance;
  if (settings_) {
    facts.theme_name = string_setting(settings_.get(), "gtk-theme-name");
    gboolean prefer_dark = FALSE;
    gint dpi = 0;
    g_object_get(settings_.get(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-xft-dpi",
                 &dpi, nullptr);
    facts.prefer_dark_variant = prefer_dark;
    // GTK keeps the resolution in 1024ths of a dot per inch; -1 is its default.
    const InterfaceFont font = interface_font(string_setting(settings_.get(), "gtk-font-name"),
                                              dpi > 0 ? dpi / 1024.0 : 96);
    appearance.font_family = font.family;
    appearance.font_size_px = font.size_px;
  }
  // Without GTK settings, the theme name, dark variant and font fields stay at their defaults.
  appearance.dark = desktop_prefers_dark(facts);
  // An unchanged result returns false, so repeated notifications that produce the same appearance
  // call `changed` only once.
  if (appearance == current_)
    return false;
  current_ = std::move(appearance);
  return true;
}

}  // namespace velamark::gtk
