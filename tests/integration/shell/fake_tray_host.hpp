/*
 * Stands in for a desktop's tray watcher on D-Bus. The constructor opens a private connection to
 * the session bus, exports the watcher interface at /StatusNotifierWatcher, then asks for the
 * well-known name; owned() says whether it got it. Each RegisterStatusNotifierItem call is
 * answered, announced as StatusNotifierItemRegistered and handed to on_register with the caller's
 * unique name and path. Property reads report host_registered_, which register_host can turn on
 * later. item_property, item_string and menu_items then query a registered item back over the same
 * connection with blocking calls.
 */
#pragma once

// A stand-in tray host on the session bus: it owns the StatusNotifierWatcher name on a
// connection of its own, remembers who registers an item, and says whether a host is registered.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace velamark::testing {

// The constructor registers only interfaces[0], so the watcher must stay the first interface in
// this XML.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

class FakeTrayHost {
 public:
  // With `host_registered` false the watcher is there without a host, as on a desktop whose
  // panel has not started its tray yet.
  explicit FakeTrayHost(bool host_registered = true) : host_registered_(host_registered) {
    // A connection of its own rather than the process's shared bus connection, so closing it in
    // the destructor drops the name and object without disturbing anything else; the message-bus
    // flag makes it say Hello and get a unique name.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Without a connection nothing is exported and owned() stays false.
    if (!connection_)
      return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // One static table serves every instance; the instance comes back through the `this` passed as
    // user data, and the absent set-property handler leaves all three properties read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // A blocking RequestName with a five-second timeout; a null reply leaves owned_ false.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // A reply code of 1 means primary owner in D-Bus, and only that counts as owned; any other
      // code leaves owned_ false.
      owned_ = result == 1;
      g_variant_unref(reply);
    }
  }
  ~FakeTrayHost() {
    if (connection_) {
      // Closing before the unref ends the bus session here, even if GDBus still holds other
      // references to the connection.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  bool owned() const { return owned_; }

  // A host registers with the watcher now.
  void register_host() {
    // The flag is set before the signal goes out, so a client that reacts by reading
    // IsStatusNotifierHostRegistered already sees true.
    host_registered_ = true;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }
  GDBusConnection* connection() const { return connection_; }
  // Called from on_call after the reply and the signal have been sent, with the item's unique bus
  // name and the path it passed; set it before the item registers.
  std::function<void(std::string sender, std::string path)> on_register;

  // A property of the registered item, read from another thread than the item's loop.
  GVariant* item_property(const std::string& sender, const std::string& path, const char* name) {
    // The expected type "(v)" makes any other reply shape come back as null. The returned value is
    // a new reference that the caller must unref, as item_string does.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
      return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Returns "<missing>" or "<not a string>" instead of failing, so a test's assertion prints what
  // went wrong; object paths are accepted as well as strings.
  std::string item_string(const std::string& sender, const std::string& path, const char* name) {
    GVariant* value = item_property(sender, path, name);
    if (!value)
      return "<missing>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "<not a string>";
    g_variant_unref(value);
    return text;
  }

 private:
  static void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const char* item = nullptr;
    // Both exported methods take a single string, so one parse serves either.
    g_variant_get(parameters, "(&s)", &item);
    std::string path = item ? item : "";
    // The call is answered first, so the registering program is not kept waiting while test code
    // runs in on_register.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      // The announced service name is the sender joined to the path, e.g. ":1.42" with
      // "/StatusNotifierItem" gives ":1.42/StatusNotifierItem".
      std::string service = std::string(sender) + path;
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service.c_str()), nullptr);
      if (self->on_register)
        self->on_register(sender, path);
    }
  }
  // RegisteredStatusNotifierItems falls to the last case and is always an empty list;
  // registrations are reported only through the signal and on_register.
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    std::string property = name;
    if (property == "IsStatusNotifierHostRegistered")
      return g_variant_new_boolean(self->host_registered_);
    if (property == "ProtocolVersion")
      return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> host_registered_;
};

// One item of the menu's top level as the exported dbusmenu layout gives it.
struct ExportedItem {
  int id = 0;
  std::string label;  // "-" for a separator
  // The "shortcut" property: key combinations, each a list of modifier names and a key name.
  std::vector<std::vector<std::string>> shortcut;
};

// GetLayout from the root (id 0) to full depth with no property filter. Child 1 of the reply is
// the root layout, and its child 2 is the array of boxed children. Only that top level is read,
// and a failed call gives an empty vector.
inline std::vector<ExportedItem> menu_items(GDBusConnection* connection, const std::string& sender,
                                            const std::string& menu_path) {
  std::vector<ExportedItem> items;
  const char* no_properties[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      connection, sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_properties), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (!reply)
    return items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    ExportedItem item;
    g_variant_get_child(child, 0, "i", &item.id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    // A separator gets "-" whatever its label; an item with neither a type nor a label keeps an
    // empty label.
    if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator")
      item.label = "-";
    else if (g_variant_lookup(props, "label", "&s", &label))
      item.label = label;
    // A shortcut that is absent or not of type aas gives null here, leaving item.shortcut empty.
    if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      for (gsize k = 0; k < g_variant_n_children(shortcut); ++k) {
        GVariant* keys = g_variant_get_child_value(shortcut, k);
        // The strings stay owned by `keys`, so they are copied before it is unreffed and only the
        // array itself is freed.
        const char** names = g_variant_get_strv(keys, nullptr);
        item.shortcut.emplace_back();
        for (const char** name = names; *name; ++name)
          item.shortcut.back().emplace_back(*name);
        g_free(names);
        g_variant_unref(keys);
      }
      g_variant_unref(shortcut);
    }
    items.push_back(std::move(item));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

}  // namespace velamark::testing
