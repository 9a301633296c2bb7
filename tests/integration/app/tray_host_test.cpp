// The application's tray icon on desktops with and without a tray host: a signed-in user who
// starts Velamark sees its tray icon (pictures in its own colours, a menu with the shortcuts)
// where a host shows it, and the settings window where none does.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "integration/shell/fake_tray_host.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the shell gives a tray host to come before it tells the application there is none.
constexpr auto kGrace = 2000ms;

// True only while the settings window both exists and is visible; a window made but hidden counts
// as not shown.
bool settings_shown(Shell& shell) {
  return shell.window_exists("settings") && shell.is_window_visible("settings");
}

TEST(TrayHostOnShell, WithoutATrayHostTheSignedInUserSeesTheSettingsWindow) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+1", "Control+Alt+Super+2", "Control+Alt+Super+3", true);
  h.sign_in();
  // Starts true and `shown_after` starts at -1 ms, so if the callback or the watcher never runs,
  // the checks below fail instead of passing.
  bool shown_at_start = true;
  bool tray_made = false;
  std::chrono::milliseconds shown_after{-1};
  std::thread watcher;
  int code = h.run([&] {
    // Read when run calls back, before the watcher starts, so it shows what the user sees at
    // start.
    shown_at_start = settings_shown(h.shell());
    tray_made = h.shell().tray_exists("main");
    const auto start = Clock::now();
    // `start` is copied in, so the elapsed time is measured from the same instant the start checks
    // were made.
    watcher = std::thread([&, start] {
      while (Clock::now() - start < 20s) {
        if (settings_shown(h.shell())) {
          // With no host, the window should appear only after the grace; the check allows 100 ms
          // less, so anything from 1900 ms on passes.
          shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      // Ending the shell here makes run return, which gives `code`.
      h.shell().exit(0);
    });
  });
  watcher.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(tray_made);
  EXPECT_FALSE(shown_at_start) << "signed in and onboarded: nothing opens at start";
  EXPECT_GE(shown_after, kGrace - 100ms) << "a host starting with the session gets its time";
}

TEST(TrayHostOnShell, WithATrayHostTheSignedInUserSeesOnlyTheTrayIconAndItsMenu) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  AppHarness h;
  h.write_settings("Control+Alt+Super+4", "Control+Alt+Super+5", "Control+Alt+Super+6", true);
  h.sign_in();
  std::mutex mutex;
  std::string icon, icon_folder;
  std::vector<ExportedItem> items;
  std::atomic<bool> host_reported{false};
  h.shell().set_tray_host_handler([&](bool shown) {
    // Latches: once any call reports a host, a later false does not clear it.
    host_reported = host_reported || shown;
    on_tray_host_changed(*h.app, shown);
  });
  GDBusConnection* own_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Only registrations from this process's own bus name are read below; other items on the host
  // are ignored.
  const std::string own_name = own_bus ? g_dbus_connection_get_unique_name(own_bus) : "";
  std::atomic<bool> read{false};
  std::thread reader;
  host.on_register = [&](std::string sender, std::string path) {
    // Only the first matching registration starts a reader: assigning to a thread that is still
    // joinable would terminate the program.
    if (reader.joinable() || sender != own_name)
      return;
    // Sender and path are copied because the callback's parameters are gone once it returns.
    reader = std::thread([&, sender, path] {
      std::lock_guard lock(mutex);
      icon = host.item_string(sender, path, "IconName");
      icon_folder = host.item_string(sender, path, "IconThemePath");
      items = menu_items(host.connection(), sender, host.item_string(sender, path, "Menu"));
      read = true;
    });
  };
  bool settings_later = true;
  std::thread watcher;
  int code = h.run([&] {
    const auto start = Clock::now();
    watcher = std::thread([&, start] {
      // Polls until the menu has been read and the host reported, or 20 s pass; then it sleeps on
      // to one second past the grace.
      while (Clock::now() - start < 20s && !(read && host_reported))
        std::this_thread::sleep_for(50ms);
      // Past the grace, no window has opened: the user has the tray icon.
      std::this_thread::sleep_until(start + kGrace + 1s);
      // `window_exists` is checked too, so a settings window that was created, even hidden, fails
      // the test.
      settings_later = settings_shown(h.shell()) || h.shell().window_exists("settings");
      h.shell().exit(0);
    });
  });
  watcher.join();
  if (reader.joinable())
    reader.join();
  if (own_bus)
    g_object_unref(own_bus);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(host_reported);
  EXPECT_FALSE(settings_later);
  std::lock_guard lock(mutex);
  EXPECT_EQ(icon, "velamark-tray-idle");
  // The icon file is looked for as the icon name plus ".png" in the theme folder the item gave;
  // its first four bytes must be the PNG signature.
  std::ifstream png(std::filesystem::path(icon_folder) / (icon + ".png"));
  std::string head(4, '\0');
  png.read(head.data(), 4);
  EXPECT_EQ(head, "\x89PNG") << icon_folder;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].label, "Copia protetto");
  // Each shortcut is the written key string split at '+': "Control+Alt+Super+4" becomes
  // {"Control", "Alt", "Super", "4"}.
  EXPECT_EQ(items[0].shortcut,
            (std::vector<std::vector<std::string>>{{"Control", "Alt", "Super", "4"}}));
  EXPECT_EQ(items[1].label, "Ripristina");
  EXPECT_EQ(items[1].shortcut,
            (std::vector<std::vector<std::string>>{{"Control", "Alt", "Super", "5"}}));
  EXPECT_EQ(items[2].shortcut,
            (std::vector<std::vector<std::string>>{{"Control", "Alt", "Super", "6"}}));
  EXPECT_EQ(items[4].label, "Impostazioni…");
  EXPECT_TRUE(items[4].shortcut.empty());
}

}  // namespace
}  // namespace velamark::testing
