// A stand-in tray host for the start-up benchmark: owns org.kde.StatusNotifierWatcher on the
// session bus and prints, one line each (NANOSECONDS: wall clock since the epoch):
//   ready                               once it owns the name
//   registered NANOSECONDS SERVICE PATH each time a tray icon registers
// and takes commands on standard input, for the icon that registered last:
//   menu           answers "item ID LABEL" for each entry of its menu's top level, then "end"
//   open           opens the menu as a tray host does when the user clicks the icon (reads its
//                  layout, then AboutToShowGroup on its top level); answers "opened NANOSECONDS",
//                  the time taken just before the layout was asked for, or "error TEXT"
//   click LABEL    clicks the entry with that label (mnemonic marks "_" and "&" ignored) and
//                  answers "clicked NANOSECONDS ID", the time taken just before the click was
//                  sent; or "error TEXT"
// Runs until it is ended.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

constexpr int kCallTimeoutMs = 5000;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Watcher {
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::string service;  // of the icon that registered last
  std::string path;
  std::string input;  // standard input not yet ending in a newline
};

// An item registers either with its object path (its service is then the sender) or with a
// bus name (its object is then at the standard path).
std::pair<std::string, std::string> item_address(const char* sender, const std::string& item) {
  if (!item.empty() && item[0] == '/')
    return {sender, item};
  return {item, "/StatusNotifierItem"};
}

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  long long at = now_ns();
  const char* item = nullptr;
  g_variant_get(parameters, "(&s)", &item);
  std::string name = item ? item : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0)
    return;
  auto [service, path] = item_address(sender, name);
  std::string registered = service + path;
  g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                g_variant_new("(s)", registered.c_str()), nullptr);
  watcher->service = service;
  watcher->path = path;
  say("registered " + std::to_string(at) + " " + service + " " + path);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GError**, gpointer) noexcept {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0)
    return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// A synchronous call on the watcher's connection; null (and `error` set) when it failed.
GVariant* call(Watcher& watcher, const std::string& service, const std::string& path,
               const char* interface, const char* method, GVariant* parameters,
               std::string& error) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      watcher.connection, service.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  if (!reply) {
    error = std::string(method) + ": " + (raw ? raw->message : "failed");
    if (raw)
      g_error_free(raw);
  }
  return reply;
}

std::string without_mnemonics(const char* label) {
  std::string text;
  for (const char* c = label; *c; ++c) {
    if (*c != '_' && *c != '&')
      text += *c;
  }
  return text;
}

// The menu's object path and its top-level entries (id, label), or false with `error` set.
bool menu_entries(Watcher& watcher, std::string& menu_path,
                  std::vector<std::pair<int, std::string>>& entries, std::string& error) {
  if (watcher.service.empty()) {
    error = "no tray icon has registered";
    return false;
  }
  GVariant* reply = call(watcher, watcher.service, watcher.path, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), error);
  if (!reply)
    return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    g_variant_unref(value);
    error = "the tray icon has no menu";
    return false;
  }
  menu_path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);

  const char* no_properties[] = {nullptr};
  reply = call(watcher, watcher.service, menu_path, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii^as)", 0, -1, no_properties), error);
  if (!reply)
    return false;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label))
      entries.emplace_back(id, without_mnemonics(label));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return true;
}

void run_command(Watcher& watcher, const std::string& line) {
  std::string menu_path, error;
  std::vector<std::pair<int, std::string>> entries;
  if (line == "menu") {
    if (!menu_entries(watcher, menu_path, entries, error))
      return say("error " + error);
    for (const auto& [id, label] : entries)
      say("item " + std::to_string(id) + " " + label);
    return say("end");
  }
  if (line == "open") {
    const long long at = now_ns();
    if (!menu_entries(watcher, menu_path, entries, error))
      return say("error " + error);
    GVariant* reply = call(watcher, watcher.service, menu_path, "com.canonical.dbusmenu",
                           "AboutToShowGroup", g_variant_new_parsed("([0],)"), error);
    if (!reply)
      return say("error " + error);
    g_variant_unref(reply);
    return say("opened " + std::to_string(at));
  }
  if (line.rfind("click ", 0) != 0)
    return say("error unknown command: " + line);
  const std::string wanted = line.substr(6);
  if (!menu_entries(watcher, menu_path, entries, error))
    return say("error " + error);
  for (const auto& [id, label] : entries) {
    if (label != wanted)
      continue;
    long long at = now_ns();
    GVariant* reply =
        call(watcher, watcher.service, menu_path, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), error);
    if (!reply)
      return say("error " + error);
    g_variant_unref(reply);
    return say("clicked " + std::to_string(at) + " " + std::to_string(id));
  }
  say("error no menu entry labelled " + wanted);
}

gboolean on_input(gint fd, GIOCondition, gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  char buffer[1024];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0)
    return G_SOURCE_REMOVE;  // no more commands; the tray host goes on
  watcher->input.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end; (end = watcher->input.find('\n')) != std::string::npos;) {
    std::string line = watcher->input.substr(0, end);
    watcher->input.erase(0, end + 1);
    if (!line.empty())
      run_command(*watcher, line);
  }
  return G_SOURCE_CONTINUE;
}

void on_bus(GDBusConnection* connection, const char*, gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  watcher->connection = connection;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                    &vtable, watcher, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const char*, gpointer data) noexcept {
  auto* watcher = static_cast<Watcher*>(data);
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, watcher);
  say("ready");
}

void on_lost(GDBusConnection*, const char*, gpointer data) noexcept {
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
}

}  // namespace

int main() {
  Watcher watcher;
  watcher.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, &watcher, nullptr);
  g_main_loop_run(watcher.loop);
  g_main_loop_unref(watcher.loop);
  return 1;
}
