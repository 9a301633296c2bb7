/*
 * Exports one tray item on the session bus and keeps it registered with whichever
 * StatusNotifierWatcher owns the watcher name. The constructor registers the object, whose
 * property reads go through property() and whose Activate and ContextMenu calls reach
 * open_menu_for. It then watches the watcher's name; each appearance sends
 * RegisterStatusNotifierItem, and the answer goes to the held handler. Setters store a value and
 * emit the matching New signal so hosts read it again. Each host's process is looked up once to
 * learn whether its click points are screen points, and the destructor cancels pending calls
 * before the item is freed.
 */
#include "platform/linux/status_notifier_item.hpp"

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/linux/guarded_call.hpp"

namespace velamark::gtk {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection data for the registered object: property reads and method calls are answered by
// on_get_property and on_method_call, and the signals go out only through emit.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewMenu"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A fresh, empty a(iiay) array for pixmap properties with no picture; each call builds a new one,
// so it can be handed to a variant builder or returned as is.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string object_path,
                                       std::string id, std::string menu_path, Handlers handlers)
    : bus_(GObjectOwner<GDBusConnection>::ref(bus)),
      object_path_(std::move(object_path)),
      id_(std::move(id)),
      menu_path_(std::move(menu_path)),
      handlers_(std::move(handlers)) {
  // With a null bus nothing is registered and object_ stays 0, so the check below reports the item
  // as not held.
  if (bus_) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // Static so the table outlives the registration; set_property is null because every property
    // is read-only.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    // `this` is the user data of both vtable callbacks, so the object has to be unregistered
    // before the item is freed, as the destructor does.
    object_ = g_dbus_connection_register_object(
        bus_.get(), object_path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
  }
  // Zero means there is no bus or registration failed: the item is reported unheld and no watch is
  // set, so it never registers with a watcher.
  if (object_ == 0) {
    report_held(false);
    return;
  }
  // Called back once with the watcher's presence, then at every change of its owner.
  watcher_watch_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

// Cancelling first makes pending registration and host-lookup callbacks return on the cancelled
// error without touching the freed item; removing the watch stops later appearances from reaching
// it.
StatusNotifierItem::~StatusNotifierItem() {
  if (registration_)
    g_cancellable_cancel(registration_.get());
  if (host_lookups_)
    g_cancellable_cancel(host_lookups_.get());
  if (watcher_watch_)
    g_bus_unwatch_name(watcher_watch_);
  if (object_) {
    // Hosts that follow the status hide the item before its object goes.
    emit("NewStatus", g_variant_new("(s)", "Passive"));
    g_dbus_connection_unregister_object(bus_.get(), object_);
  }
}

// g_variant_ref_sink takes over a floating variant's reference and adds one to a non-floating
// variant; on NewIcon, hosts read IconName and IconPixmap again.
void StatusNotifierItem::set_icon(const std::string& name, GVariant* pixmaps) {
  icon_name_ = name;
  pixmaps_.reset(pixmaps ? g_variant_ref_sink(pixmaps) : nullptr);
  emit("NewIcon");
}

void StatusNotifierItem::set_icon_theme_path(const std::string& path) {
  icon_theme_path_ = path;
  emit("NewIcon");
}

// The tooltip text also serves as Title, so both signals are sent.
void StatusNotifierItem::set_tooltip(const std::string& text) {
  tooltip_ = text;
  emit("NewTitle");
  emit("NewToolTip");
}

void StatusNotifierItem::menu_changed() {
  emit("NewMenu");
}

// With no registered object no signal can be sent, but the arguments are still sunk and released
// so that a floating variant passed in is not leaked.
void StatusNotifierItem::emit(const char* signal, GVariant* arguments) {
  if (!object_) {
    if (arguments)
      g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  // A null destination broadcasts the signal to every listener on the bus rather than to one host.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, object_path_.c_str(), kItemInterface, signal,
                                arguments, nullptr);
}

// Builds a new variant for each read, or returns null for an unknown name, which on_get_property
// turns into UnknownProperty. Status always reads Active here; only the destructor's NewStatus
// signal says Passive.
GVariant* StatusNotifierItem::property(const std::string& name) const {
  if (name == "Category")
    return g_variant_new_string("ApplicationStatus");
  if (name == "Id")
    return g_variant_new_string(id_.c_str());
  if (name == "Title")
    return g_variant_new_string(tooltip_.c_str());
  if (name == "Status")
    return g_variant_new_string("Active");
  if (name == "WindowId")
    return g_variant_new_int32(0);
  if (name == "IconThemePath")
    return g_variant_new_string(icon_theme_path_.c_str());
  if (name == "IconName")
    return g_variant_new_string(icon_name_.c_str());
  // Returns a new reference to the stored pixmaps, or an empty array when none were set or null
  // was given.
  if (name == "IconPixmap")
    return pixmaps_ ? g_variant_ref(pixmaps_.get()) : no_pixmaps();
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
    return no_pixmaps();
  // The tooltip's fields are icon name, icon pixmaps, title and description; only the title
  // carries text.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip_.c_str(), "");
  // ItemIsMenu true tells hosts that honour it to show the exported menu themselves instead of
  // calling Activate.
  if (name == "ItemIsMenu")
    return g_variant_new_boolean(TRUE);
  if (name == "Menu")
    return g_variant_new_object_path(menu_path_.c_str());
  return nullptr;
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer data) noexcept {
  GVariant* value = nullptr;
  guarded([&] { value = static_cast<StatusNotifierItem*>(data)->property(property); });
  // A null value from property() becomes the D-Bus UnknownProperty error for the caller.
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property %s",
                property);
  return value;
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char* sender, const char*,
                                        const char*, const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view name = method;
  // The tray menu opens on a left click as on a right one; a middle click and the wheel do
  // nothing.
  if (name == "Activate" || name == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // The host gets its empty reply before the menu is shown.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The sender is the host's unique bus name, which open_menu_for uses as the cache key; a
    // missing sender becomes an empty string, which skips the process lookup.
    guarded([&] { self->open_menu_for(sender ? sender : "", x, y); });
    return;
  }
  // SecondaryActivate and Scroll are acknowledged with an empty reply and do nothing else.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// ---- where the host's points lie ----

namespace {

// MATE's notification area runs out of the panel's process, in a window of its own, and passes
// points in that window's coordinates (0 and the panel's height, for a panel at the top).
bool gives_window_points(pid_t pid) {
  std::string argv0;
  // /proc/PID/cmdline holds the arguments separated by NUL bytes, so reading stops at the first
  // one; an unreadable file leaves argv0 empty.
  if (FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb")) {
    for (int c = std::fgetc(file); c != EOF && c != '\0'; c = std::fgetc(file))
      argv0.push_back(static_cast<char>(c));
    std::fclose(file);
  }
  // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole name is kept;
  // for /usr/libexec/notification-area-applet it gives notification-area-applet.
  const std::string name = argv0.substr(argv0.rfind('/') + 1);
  return name == "notification-area-applet";
}

// Carries the click across the asynchronous process lookup: it is allocated in open_menu_for and
// freed by on_host_process.
struct HostLookup {
  StatusNotifierItem* item;
  std::string host;
  int x;
  int y;
};

}  // namespace

void StatusNotifierItem::open_menu_for(const std::string& host, int x, int y) {
  if (!handlers_.open_menu)
    return;
  const auto known = host_points_on_screen_.find(host);
  // A host already cached, an empty sender or no bus opens the menu at once; with no cached
  // answer, on_screen defaults to true.
  if (known != host_points_on_screen_.end() || host.empty() || !bus_) {
    handlers_.open_menu(x, y, known == host_points_on_screen_.end() || known->second);
    return;
  }
  // One cancellable serves every lookup, so the destructor cancels them all with a single call.
  if (!host_lookups_)
    host_lookups_.reset(g_cancellable_new());
  // Asks the bus daemon for the host's process ID with a 2000 ms timeout; the answer arrives in
  // on_host_process.
  g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", host.c_str()), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, host_lookups_.get(), on_host_process,
                         new HostLookup{this, host, x, y});
}

void StatusNotifierItem::on_host_process(GObject* bus, GAsyncResult* result,
                                         gpointer data) noexcept {
  // Owning the HostLookup here frees it on every return path, including the cancelled one.
  std::unique_ptr<HostLookup> lookup(static_cast<HostLookup*>(data));
  GError* raw = nullptr;
  GVariantOwner reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  GErrorOwner error(raw);
  // Cancelled: the item is gone.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  guarded([&] {
    bool on_screen = true;
    // A failed lookup leaves on_screen true, so the host's points are treated as screen points.
    if (reply) {
      guint32 pid = 0;
      g_variant_get(reply.get(), "(u)", &pid);
      on_screen = !gives_window_points(static_cast<pid_t>(pid));
    }
    StatusNotifierItem* item = lookup->item;
    // The answer is cached even after a failed lookup, so later clicks from this host skip the
    // lookup.
    item->host_points_on_screen_[lookup->host] = on_screen;
    if (item->handlers_.open_menu)
      item->handlers_.open_menu(lookup->x, lookup->y, on_screen);
  });
}

// ---- the watcher ----

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer data) noexcept {
  // Fires at start if a watcher already owns the name, and again for each new owner.
  guarded([&] { static_cast<StatusNotifierItem*>(data)->register_with_watcher(); });
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*,
                                             gpointer data) noexcept {
  auto* self = static_cast<StatusNotifierItem*>(data);
  guarded([&] {
    // Cancelling the pending registration keeps its late answer from reporting the item as held
    // after the watcher has gone.
    if (self->registration_)
      g_cancellable_cancel(self->registration_.get());
    self->registration_.reset();
    self->report_held(false);
  });
}

void StatusNotifierItem::register_with_watcher() {
  if (registration_)
    g_cancellable_cancel(registration_.get());
  // A newer appearance replaces a registration still in flight, and the cancelled call's callback
  // returns without reporting. NO_AUTO_START keeps the call from starting a watcher, and -1 uses
  // GDBus's default timeout.
  registration_.reset(g_cancellable_new());
  // The item goes by its object path: the watcher takes the caller's bus name with it.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", object_path_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, registration_.get(),
                         on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GVariantOwner reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  GErrorOwner error(raw);
  // A cancelled call belongs to a watcher (or an item) that is gone: `data` may be too.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  // Reached only for a live item: a cancelled call has already returned, and every path that frees
  // the item or loses the watcher cancels first.
  auto* self = static_cast<StatusNotifierItem*>(data);
  guarded([&] {
    self->registration_.reset();
    // A reply means the watcher accepted the item; any error other than cancellation reports it as
    // not held.
    self->report_held(reply != nullptr);
  });
}

// The held handler is optional; with none set, changes in whether the item is held go unreported.
void StatusNotifierItem::report_held(bool held) {
  if (handlers_.held)
    handlers_.held(held);
}

}  // namespace velamark::gtk
