#include "platform/linux/tray_icon.hpp"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include "platform/linux/guarded_call.hpp"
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

// How often, and how many times, the background behind a newly docked X11 tray icon is looked
// for until the tray shows the icon.
constexpr guint kBackgroundRetryMs = 100;
constexpr int kBackgroundTries = 30;

// A menu cannot open while another client holds the pointer or the keyboard (a panel may still
// hold them while it handles the click that asked for the menu): it is tried again this often,
// for up to two seconds.
constexpr guint kOpenRetryMs = 40;
constexpr int kOpenTries = 50;

// The tray icon's objects on the session bus, named after its id.
std::string object_path(const std::string& id) {
  std::string path = "/it/velamark/tray/";
  for (char c : id)
    path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

std::string picture_path(const std::string& folder, const std::string& file) {
  return folder + "/" + file;
}

// One picture file as an IconPixmap entry: (width, height, ARGB32 in network byte order).
GVariant* pixmap_entry(const std::string& file) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!image)
    return nullptr;
  GVariant* entry = nullptr;
  if (gdk_pixbuf_get_n_channels(image) == 4 && gdk_pixbuf_get_bits_per_sample(image) == 8) {
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::string argb(static_cast<std::size_t>(width) * height * 4, '\0');
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* rgba = pixels + y * stride + x * 4;
        char* out = &argb[(static_cast<std::size_t>(y) * width + x) * 4];
        out[0] = static_cast<char>(rgba[3]);
        out[1] = static_cast<char>(rgba[0]);
        out[2] = static_cast<char>(rgba[1]);
        out[3] = static_cast<char>(rgba[2]);
      }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    entry = g_variant_new("(ii@ay)", width, height, bytes);
  }
  g_object_unref(image);
  return entry;
}

}  // namespace

TrayIcon::TrayIcon(const TrayOptions& options, ClickHandler on_click,
                   std::function<void()> on_connected, std::function<void()> on_menu_opening)
    : id_(options.id),
      icon_folder_(options.icon_folder),
      tooltip_(options.tooltip),
      icon_(options.icon),
      on_click_(std::move(on_click)),
      on_connected_(std::move(on_connected)),
      on_menu_opening_(std::move(on_menu_opening)) {
  const std::string path = object_path(id_);
  const std::string menu_path = path + "/menu";
  menu_export_.reset(dbusmenu_server_new(menu_path.c_str()));
  set_menu(options.menu);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  StatusNotifierItem::Handlers handlers;
  handlers.open_menu = [this](int x, int y, bool on_screen) { open_menu_at(x, y, on_screen); };
  handlers.held = [this](bool held) { held_by_watcher(held); };
  item_ = std::make_unique<StatusNotifierItem>(bus, path, id_, menu_path, std::move(handlers));
  if (bus)
    g_object_unref(bus);
  item_->set_icon_theme_path(icon_folder_);
  item_->set_tooltip(tooltip_);
  item_->set_icon(icon_, pixmaps(icon_));
}

TrayIcon::~TrayIcon() {
  stop_open_retries();
  item_.reset();
  leave_x11_tray();
  if (menu_)
    gtk_widget_destroy(menu_.get());
}

void TrayIcon::set_icon(const std::string& icon) {
  icon_ = icon;
  if (item_)
    item_->set_icon(icon_, pixmaps(icon_));
  show_x11_icon();
}

void TrayIcon::set_tooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  if (item_)
    item_->set_tooltip(tooltip_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (x11_icon_) {
    gtk_status_icon_set_title(x11_icon_, tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(x11_icon_, tooltip_.c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::set_menu(const MenuModel& menu) {
  stop_open_retries();
  GObjectOwner<GtkAccelGroup> keys(gtk_accel_group_new());
  GtkWidget* built = build_gtk_menu(menu, keys.get(), on_click_);
  GObjectOwner<GtkWidget> owner(GTK_WIDGET(g_object_ref_sink(built)));
  // The exported menu mirrors the GTK menu: a host's click on an item activates the GTK item,
  // and the item's accelerator becomes its "shortcut" property.
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(built);
  // A tray host asks before it shows the exported menu (AboutToShow, AboutToShowGroup); the
  // icon's own popups show the GTK menu.
  if (root)
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(on_exported_menu_about_to_show), this);
  g_signal_connect(built, "map", G_CALLBACK(on_menu_shown), this);
  dbusmenu_server_set_root(menu_export_.get(), root);
  if (root)
    g_object_unref(root);
  if (menu_)
    gtk_widget_destroy(menu_.get());
  menu_ = std::move(owner);
  menu_keys_ = std::move(keys);
  if (item_)
    item_->menu_changed();
}

// The picture's pixels at every size there is a file for, read once per picture.
GVariant* TrayIcon::pixmaps(const std::string& icon) {
  auto found = pixmap_cache_.find(icon);
  if (found == pixmap_cache_.end()) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kTrayPictureSizes) {
      if (GVariant* entry = pixmap_entry(picture_path(icon_folder_, tray_picture_file(icon, size))))
        g_variant_builder_add_value(&builder, entry);
    }
    GVariantOwner value(g_variant_ref_sink(g_variant_builder_end(&builder)));
    found = pixmap_cache_.emplace(icon, std::move(value)).first;
  }
  return g_variant_ref(found->second.get());
}

void TrayIcon::held_by_watcher(bool held) {
  if (!held) {
    enter_x11_tray();
    return;
  }
  leave_x11_tray();
  if (on_connected_)
    guarded(on_connected_);
}

// ---- the menu at a point ----

void TrayIcon::open_menu_at(int x, int y, bool on_screen) {
  stop_open_retries();
  if (!on_screen || (x == 0 && y == 0)) {
    // A host that does not say where on the screen: the pointer is where the user clicked.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  open_x_ = x;
  open_y_ = y;
  open_tries_ = kOpenTries;
  if (!try_open_menu())
    open_retry_ = g_timeout_add(kOpenRetryMs, on_open_retry, this);
}

bool TrayIcon::try_open_menu() {
  if (!menu_)
    return true;
  GtkMenu* menu = GTK_MENU(menu_.get());
  // A menu that is open somewhere else moves to the new point.
  if (gtk_widget_get_visible(menu_.get()))
    gtk_menu_popdown(menu);
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  const GdkRectangle point{open_x_, open_y_, 1, 1};
  // The click happened in the host's process: the menu gets a release of the pointer's first
  // button at that point to grab with, as a click of its own would give it.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 1;
  trigger->button.x = trigger->button.x_root = open_x_;
  trigger->button.y = trigger->button.y_root = open_y_;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(menu, root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  // GTK shows no menu whose pointer and keyboard grab failed.
  return gtk_widget_get_visible(menu_.get()) || --open_tries_ <= 0;
}

gboolean TrayIcon::on_open_retry(gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  bool done = true;
  guarded([&] { done = self->try_open_menu(); });
  if (done)
    self->open_retry_ = 0;
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void TrayIcon::stop_open_retries() {
  if (open_retry_)
    g_source_remove(open_retry_);
  open_retry_ = 0;
}

// ---- the X11 tray ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is what the X11 tray speaks

    void
    TrayIcon::enter_x11_tray() {
  if (x11_icon_)
    return;
  x11_icon_ = gtk_status_icon_new();
  gtk_status_icon_set_title(x11_icon_, tooltip_.c_str());
  gtk_status_icon_set_tooltip_text(x11_icon_, tooltip_.c_str());
  g_signal_connect(x11_icon_, "activate", G_CALLBACK(on_x11_activate), this);
  g_signal_connect(x11_icon_, "popup-menu", G_CALLBACK(on_x11_popup), this);
  g_signal_connect(x11_icon_, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
  background_tries_ = kBackgroundTries;
  check_x11_colours();
  gtk_status_icon_set_visible(x11_icon_, TRUE);
}

void TrayIcon::leave_x11_tray() {
  stop_background_checks();
  if (!x11_icon_)
    return;
  g_signal_handlers_disconnect_by_data(x11_icon_, this);
  gtk_status_icon_set_visible(x11_icon_, FALSE);
  g_object_unref(x11_icon_);
  x11_icon_ = nullptr;
}

void TrayIcon::show_x11_icon() {
  if (!x11_icon_)
    return;
  const std::string file = icon_ + std::string(white_ ? kTrayIconWhite : kTrayIconBlack) + ".png";
  gtk_status_icon_set_from_file(x11_icon_, picture_path(icon_folder_, file).c_str());
}

void TrayIcon::menu_opening() {
  if (on_menu_opening_)
    guarded(on_menu_opening_);
}

// The menu's items need no update before they are shown.
gboolean TrayIcon::on_exported_menu_about_to_show(gpointer, gpointer data) noexcept {
  static_cast<TrayIcon*>(data)->menu_opening();
  return FALSE;
}

void TrayIcon::on_menu_shown(gpointer, gpointer data) noexcept {
  static_cast<TrayIcon*>(data)->menu_opening();
}

void TrayIcon::on_x11_activate(GtkStatusIcon* icon, gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  if (self->menu_)
    gtk_menu_popup(GTK_MENU(self->menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   icon, 1, gtk_get_current_event_time());
}

void TrayIcon::on_x11_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  if (self->menu_)
    gtk_menu_popup(GTK_MENU(self->menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   icon, button, time);
}

void TrayIcon::on_embedded_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  guarded([&] {
    self->x11_tray_changed();
    if (self->x11_icon_ && gtk_status_icon_is_embedded(self->x11_icon_) && self->on_connected_)
      self->on_connected_();
  });
}

unsigned long TrayIcon::x11_icon_window() const {
  if (!x11_icon_ || !gtk_status_icon_is_embedded(x11_icon_))
    return 0;
  return gtk_status_icon_get_x11_window_id(x11_icon_);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void TrayIcon::x11_tray_changed() {
  if (!x11_icon_)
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
  const bool was_white = white_;
  white_ = white.value_or(theme_foreground_luminance() > 0.5);
  // A picture set again unchanged would make the tray draw the icon again for nothing.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool never_shown = gtk_status_icon_get_storage_type(x11_icon_) == GTK_IMAGE_EMPTY;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (never_shown || was_white != white_)
    show_x11_icon();
}

gboolean TrayIcon::on_background_check(gpointer data) noexcept {
  auto* self = static_cast<TrayIcon*>(data);
  self->background_check_ = 0;
  guarded([&] { self->check_x11_colours(); });
  return G_SOURCE_REMOVE;
}

void TrayIcon::stop_background_checks() {
  if (background_check_)
    g_source_remove(background_check_);
  background_check_ = 0;
}

}  // namespace velamark::gtk
