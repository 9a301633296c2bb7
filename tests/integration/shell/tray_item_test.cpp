// The tray icon as a StatusNotifier host drives it over D-Bus: the host reads the item's
// properties (the menu flag, the tooltip, the pictures as pixels), follows its signals, and
// clicks it as panels do: Activate on a left click, ContextMenu on a right one. Each opens the
// tray menu at the point the host gives, one after the other, as the X server shows it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "activity/tray_artwork.hpp"
#include "app/tray.hpp"
#include "fake_tray_host.hpp"
#include "shell_harness.hpp"
#include "support/temp_dir.hpp"

#include "popup_menus.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

TrayOptions main_tray(const TempDir& icons) {
  EXPECT_TRUE(write_tray_icons(icons.path()).ok());
  TrayOptions tray;
  tray.id = "main";
  tray.icon_folder = icons.path().string();
  tray.icon = tray_icon_name(TrayIconKind::idle);
  tray.tooltip = "Velamark — protezione dati";
  tray.menu = {MenuItem::action("protect", "Copia protetto", "CommandOrControl+Control+Alt+P"),
               MenuItem::separator(), MenuItem::action("quit", "Esci da Velamark")};
  return tray;
}

// Calls a method of the item as a host does, waiting for its answer.
bool call_item(FakeTrayHost& host, const std::string& sender, const std::string& path,
               const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      host.connection(), sender.c_str(), path.c_str(), "org.kde.StatusNotifierItem", method,
      arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error)
    ADD_FAILURE() << method << ": " << error->message;
  g_clear_error(&error);
  if (reply)
    g_variant_unref(reply);
  return reply != nullptr;
}

std::string tooltip_title(GVariant* tooltip) {
  if (!tooltip || !g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)")))
    return "<missing>";
  const char* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  return title;
}

// The sizes of the IconPixmap entries, and whether each carries width x height x 4 bytes with
// some opaque pixels.
std::vector<int> pixmap_sizes(GVariant* pixmaps) {
  std::vector<int> sizes;
  if (!pixmaps || !g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")))
    return sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    gsize length = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
    int opaque = 0;
    for (gsize p = 0; p + 3 < length; p += 4)
      opaque += argb[p] == 255;
    if (width == height && length == static_cast<gsize>(width) * height * 4 && opaque > 0)
      sizes.push_back(width);
    g_variant_unref(bytes);
  }
  return sizes;
}

struct Opened {
  std::optional<MenuWindow> menu;
  bool closed = false;
};

// Clicks the item with `method` at (x, y), waits for the menu, then closes it with Escape (the
// menu holds the keyboard) and waits until it is gone.
Opened click_and_close(FakeTrayHost& host, const std::string& sender, const std::string& path,
                       const char* method, int x, int y) {
  Opened opened;
  if (!call_item(host, sender, path, method, g_variant_new("(ii)", x, y)))
    return opened;
  opened.menu = wait_for_menu();
  if (opened.menu)
    std::system("xdotool key Escape");
  opened.closed = wait_for_no_menu();
  return opened;
}

TEST(TrayItem, HostReadsTheItemAndOpensItsMenuWithActivateAndContextMenu) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned()) << "no watcher name on the test bus";
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;

  bool item_is_menu = false;
  std::string tooltip, tooltip_after, title_after;
  std::vector<int> sizes;
  std::atomic<int> new_tooltips{0};
  std::vector<Opened> opened;
  std::thread checker;
  GDBusConnection* own_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string own_name = own_bus ? g_dbus_connection_get_unique_name(own_bus) : "";
  host.on_register = [&](std::string sender, std::string path) {
    if (checker.joinable() || sender != own_name)
      return;
    checker = std::thread([&, sender, path] {
      if (GVariant* flag = host.item_property(sender, path, "ItemIsMenu")) {
        item_is_menu = g_variant_get_boolean(flag);
        g_variant_unref(flag);
      }
      GVariant* value = host.item_property(sender, path, "ToolTip");
      tooltip = tooltip_title(value);
      if (value)
        g_variant_unref(value);
      GVariant* pixmaps = host.item_property(sender, path, "IconPixmap");
      sizes = pixmap_sizes(pixmaps);
      if (pixmaps)
        g_variant_unref(pixmaps);

      // A new tooltip is announced, and read again by the host.
      const guint subscription = g_dbus_connection_signal_subscribe(
          host.connection(), sender.c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
          path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             gpointer count) { ++*static_cast<std::atomic<int>*>(count); },
          &new_tooltips, nullptr);
      shell.set_tray_tooltip("main", "Velamark — analisi in corso…");
      for (int i = 0; i < 250 && new_tooltips == 0; ++i)
        std::this_thread::sleep_for(20ms);
      value = host.item_property(sender, path, "ToolTip");
      tooltip_after = tooltip_title(value);
      if (value)
        g_variant_unref(value);
      title_after = host.item_string(sender, path, "Title");
      g_dbus_connection_signal_unsubscribe(host.connection(), subscription);

      // A left click, then a right click elsewhere, several times over: each opens the menu at
      // its own point once the one before has closed.
      for (int round = 0; round < 3; ++round) {
        opened.push_back(click_and_close(host, sender, path, "Activate", 200 + round, 150));
        opened.push_back(click_and_close(host, sender, path, "ContextMenu", 600, 400 + round));
      }
      // A host at the bottom right of the screen: the menu stays on the screen.
      opened.push_back(click_and_close(host, sender, path, "Activate", 1275, 795));
      shell.exit(0);
    });
  };

  const int code = harness.run([&] { return shell.create_tray(main_tray(icons)); }, 90s);
  if (checker.joinable())
    checker.join();
  if (own_bus)
    g_object_unref(own_bus);

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(item_is_menu);
  EXPECT_EQ(tooltip, "Velamark — protezione dati");
  EXPECT_GE(new_tooltips, 1);
  EXPECT_EQ(tooltip_after, "Velamark — analisi in corso…");
  EXPECT_EQ(title_after, "Velamark — analisi in corso…");
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
  ASSERT_EQ(opened.size(), 7u);
  for (std::size_t i = 0; i + 1 < opened.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(opened[i].menu.has_value()) << "the menu did not open";
    const int x = i % 2 == 0 ? 200 + static_cast<int>(i / 2) : 600;
    const int y = i % 2 == 0 ? 150 : 400 + static_cast<int>(i / 2);
    EXPECT_EQ(opened[i].menu->x, x);
    EXPECT_EQ(opened[i].menu->y, y);
    EXPECT_GT(opened[i].menu->height, 40);
    EXPECT_TRUE(opened[i].closed);
  }
  const Opened& corner = opened.back();
  ASSERT_TRUE(corner.menu.has_value());
  EXPECT_LE(corner.menu->x + corner.menu->width, 1280);
  EXPECT_LE(corner.menu->y + corner.menu->height, 800);
  EXPECT_TRUE(corner.closed);
}

// A panel that restarts brings a new watcher: the item registers with it again.
TEST(TrayItem, RegistersAgainWhenTheWatcherComesBack) {
  GDBusConnection* own_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string own_name = own_bus ? g_dbus_connection_get_unique_name(own_bus) : "";
  auto first = std::make_unique<FakeTrayHost>();
  ASSERT_TRUE(first->owned());
  std::atomic<int> first_registrations{0}, second_registrations{0};
  first->on_register = [&](std::string sender, std::string) {
    if (sender == own_name)
      ++first_registrations;
  };
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;
  std::string icon_again;
  std::unique_ptr<FakeTrayHost> second;
  std::mutex mutex;
  std::string second_path;
  std::thread restarter([&] {
    for (int i = 0; i < 500 && first_registrations == 0; ++i)
      std::this_thread::sleep_for(20ms);
    first.reset();  // the panel ends: its watcher's name goes
    second = std::make_unique<FakeTrayHost>();
    second->on_register = [&](std::string sender, std::string path) {
      if (sender != own_name)
        return;
      std::lock_guard lock(mutex);
      second_path = path;
      ++second_registrations;
    };
    for (int i = 0; i < 500 && second_registrations == 0; ++i)
      std::this_thread::sleep_for(20ms);
    if (second_registrations > 0) {
      std::lock_guard lock(mutex);
      icon_again = second->item_string(own_name, second_path, "IconName");
    }
    shell.exit(0);
  });
  const int code = harness.run([&] { return shell.create_tray(main_tray(icons)); });
  restarter.join();
  if (own_bus)
    g_object_unref(own_bus);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first_registrations, 1);
  EXPECT_GE(second_registrations, 1);
  EXPECT_EQ(icon_again, "velamark-tray-idle");
}

}  // namespace
}  // namespace velamark::testing
