// The tray icon as a tray host sees it: a StatusNotifierWatcher of the test's own on the session
// bus receives the icon's registration, reads its properties and menu, and clicks an item.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace velamark::testing {
namespace {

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

// A minimal tray host: owns the watcher name on a connection of its own and remembers who
// registered an item.
class FakeTrayHost {
 public:
  FakeTrayHost() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_)
      return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;
      g_variant_unref(reply);
    }
  }
  ~FakeTrayHost() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }
  std::function<void(std::string sender, std::string path)> on_register;

  // A property of the registered item, read from another thread than the item's loop.
  GVariant* item_property(const std::string& sender, const std::string& path, const char* name) {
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
    g_variant_get(parameters, "(&s)", &item);
    std::string path = item ? item : "";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      std::string service = std::string(sender) + path;
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service.c_str()), nullptr);
      if (self->on_register)
        self->on_register(sender, path);
    }
  }
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer) {
    std::string property = name;
    if (property == "IsStatusNotifierHostRegistered")
      return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion")
      return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

// One item of the menu's top level as the exported dbusmenu layout gives it.
struct ExportedItem {
  int id = 0;
  std::string label;  // "-" for a separator
  // The "shortcut" property: key combinations, each a list of modifier names and a key name.
  std::vector<std::vector<std::string>> shortcut;
};

std::vector<ExportedItem> menu_items(GDBusConnection* connection, const std::string& sender,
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
    if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator")
      item.label = "-";
    else if (g_variant_lookup(props, "label", "&s", &label))
      item.label = label;
    if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      for (gsize k = 0; k < g_variant_n_children(shortcut); ++k) {
        GVariant* keys = g_variant_get_child_value(shortcut, k);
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

std::string write_icon(const std::string& name) {
  auto path = std::filesystem::temp_directory_path() /
              ("velamark-tray-" + std::to_string(getpid()) + "-" + name + ".png");
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n";
  return path.string();
}

TEST(Tray, IconReachesTheTrayHostWithTitleIconAndAClickableMenu) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned()) << "no watcher name on the test bus";
  ShellHarness harness;
  Shell& shell = *harness.shell;
  std::string idle = write_icon("idle");
  std::string busy = write_icon("busy");

  std::mutex mutex;
  std::vector<std::string> clicks;
  std::atomic<bool> clicked{false};
  std::string id, title, icon, icon_after, title_after, menu_path;
  std::vector<ExportedItem> items;
  std::thread checker;
  shell.add_menu_handler([&](const std::string& item) {
    std::lock_guard lock(mutex);
    clicks.push_back("first:" + item);
  });
  shell.add_menu_handler([&](const std::string& item) {
    std::lock_guard lock(mutex);
    clicks.push_back("second:" + item);
    clicked = true;
  });
  // Other programs on the test bus may register icons too: only this process's counts.
  GDBusConnection* own_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string own_name = own_bus ? g_dbus_connection_get_unique_name(own_bus) : "";
  host.on_register = [&](std::string sender, std::string path) {
    if (checker.joinable() || sender != own_name)
      return;
    checker = std::thread([&, sender, path] {
      id = host.item_string(sender, path, "Id");
      title = host.item_string(sender, path, "Title");
      icon = host.item_string(sender, path, "IconName");
      menu_path = host.item_string(sender, path, "Menu");
      items = menu_items(host.connection(), sender, menu_path);
      shell.set_tray_icon("main", busy);
      shell.set_tray_tooltip("main", "Velamark — analisi in corso…");
      icon_after = host.item_string(sender, path, "IconName");
      title_after = host.item_string(sender, path, "Title");
      for (const ExportedItem& item : items) {
        if (item.label == "Copia protetto") {
          GVariant* reply = g_dbus_connection_call_sync(
              host.connection(), sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
              "Event", g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u),
              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
          if (reply)
            g_variant_unref(reply);
        }
      }
      for (int i = 0; i < 100 && !clicked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      shell.exit(0);
    });
  };

  int code = harness.run([&]() -> Status {
    TrayOptions tray;
    tray.id = "main";
    tray.icon_file = idle;
    tray.tooltip = "Velamark — protezione dati";
    tray.menu = {MenuItem::action("protect", "Copia protetto", "CommandOrControl+Control+Alt+P"),
                 MenuItem::separator(), MenuItem::action("quit", "Esci da Velamark")};
    VELAMARK_TRY(shell.create_tray(tray));
    EXPECT_FALSE(shell.create_tray(tray).ok()) << "an id names one tray icon";
    EXPECT_TRUE(shell.tray_exists("main"));
    EXPECT_FALSE(shell.tray_rect("main").has_value());
    return ok_status();
  });
  if (checker.joinable())
    checker.join();
  if (own_bus)
    g_object_unref(own_bus);
  std::filesystem::remove(idle);
  std::filesystem::remove(busy);

  EXPECT_EQ(code, 0);
  EXPECT_EQ(id, "main");
  EXPECT_EQ(title, "Velamark — protezione dati");
  EXPECT_EQ(icon, idle);
  EXPECT_EQ(icon_after, busy);
  EXPECT_EQ(title_after, "Velamark — analisi in corso…");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Copia protetto");
  // The host shows the accelerator beside the label (the key name in GTK's lower case).
  EXPECT_EQ(items[0].shortcut,
            (std::vector<std::vector<std::string>>{{"Control", "Alt", "Super", "p"}}));
  EXPECT_EQ(items[1].label, "-");
  EXPECT_EQ(items[2].label, "Esci da Velamark");
  EXPECT_TRUE(items[2].shortcut.empty());
  // Every handler sees the click, in the order they were added.
  EXPECT_EQ(clicks, (std::vector<std::string>{"first:protect", "second:protect"}));
}

}  // namespace
}  // namespace velamark::testing
