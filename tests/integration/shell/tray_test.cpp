// The tray icon as tray hosts see it: a StatusNotifierWatcher of the test's own on the session
// bus receives the icon's registration, reads its properties and menu, and clicks an item; an
// X11 system tray of the test's own docks the icon and shows its pixels; hosts that come and
// go are reported to the application.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "activity/tray_artwork.hpp"
#include "app/tray.hpp"
#include "fake_tray_host.hpp"
#include "integration/app/program.hpp"
#include "shell_harness.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros would hide names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// What a host that recolours symbolic icons draws for `name` found in `folder`: the share of
// the icon's visible pixels that take the host's colour (orange here), or -1 when the icon is
// not found there or not taken as symbolic.
double recoloured_share(const std::string& folder, const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  const char* path[] = {folder.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  double share = -1;
  GtkIconInfo* info =
      gtk_icon_theme_lookup_icon(theme, name.c_str(), 22, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (info && gtk_icon_info_is_symbolic(info)) {
    const GdkRGBA orange{1.0, 0.5, 0.0, 1.0};
    gboolean symbolic = FALSE;
    GdkPixbuf* image =
        gtk_icon_info_load_symbolic(info, &orange, nullptr, nullptr, nullptr, &symbolic, nullptr);
    if (image && symbolic && gdk_pixbuf_get_n_channels(image) == 4) {
      const guchar* pixels = gdk_pixbuf_read_pixels(image);
      int visible = 0, orange_ones = 0;
      for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
          const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(image) + x * 4;
          if (p[3] < 64)
            continue;
          ++visible;
          orange_ones += p[0] > 230 && std::abs(p[1] - 128) < 24 && p[2] < 24;
        }
      }
      share = visible > 40 ? static_cast<double>(orange_ones) / visible : 0;
    }
    if (image)
      g_object_unref(image);
  }
  if (info)
    g_object_unref(info);
  g_object_unref(theme);
  return share;
}

// What a host that shows icons as they are draws for `name` found in `folder` at 22 pixels on a
// grey panel: the share of the icon's visible pixels that stand out from the panel at 3:1 or
// more (WCAG contrast), or -1 when the icon is not found there.
double share_on_panel(const std::string& folder, const std::string& name, int grey) {
  GtkIconTheme* theme = gtk_icon_theme_new();
  const char* path[] = {folder.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  GdkPixbuf* image =
      gtk_icon_theme_load_icon(theme, name.c_str(), 22, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
  double share = -1;
  const auto linear = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const auto relative = [&](double r, double g, double b) {
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  if (image && gdk_pixbuf_get_n_channels(image) == 4) {
    const double panel = relative(grey / 255.0, grey / 255.0, grey / 255.0);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    int visible = 0, strong = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
        const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(image) + x * 4;
        if (p[3] == 0)
          continue;
        ++visible;
        const double a = p[3] / 255.0;
        const auto over = [&](int c) { return (p[c] * a + grey * (1 - a)) / 255.0; };
        const double l = relative(over(0), over(1), over(2));
        strong += (std::max(l, panel) + 0.05) / (std::min(l, panel) + 0.05) >= 3.0;
      }
    }
    share = visible ? static_cast<double>(strong) / visible : 0;
  }
  if (image)
    g_object_unref(image);
  g_object_unref(theme);
  return share;
}

TEST(Tray, IconReachesTheTrayHostWithReadableIconsTitleAndAClickableMenu) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned()) << "no watcher name on the test bus";
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;

  std::mutex mutex;
  std::vector<std::string> clicks;
  std::atomic<bool> clicked{false};
  std::string id, title, icon, theme_path, icon_after, title_after, menu_path;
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
      theme_path = host.item_string(sender, path, "IconThemePath");
      menu_path = host.item_string(sender, path, "Menu");
      items = menu_items(host.connection(), sender, menu_path);
      shell.set_tray_icon("main", tray_icon_name(TrayIconKind::busy, 3));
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
    TrayOptions tray = main_tray(icons);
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

  EXPECT_EQ(code, 0);
  EXPECT_EQ(id, "main");
  EXPECT_EQ(title, "Velamark — protezione dati");
  // The host finds the named icons in the folder; shown as they are, they stand out on a light
  // and on a dark panel. Their symbolic forms are there too, for hosts that recolour.
  EXPECT_EQ(theme_path, icons.path().string());
  EXPECT_EQ(icon, "velamark-tray-idle");
  EXPECT_EQ(icon_after, "velamark-tray-busy-3");
  for (const std::string& name : {icon, icon_after}) {
    EXPECT_GT(share_on_panel(theme_path, name, 0xdc), 0.15) << name;
    EXPECT_GT(share_on_panel(theme_path, name, 0x2d), 0.15) << name;
    EXPECT_GT(recoloured_share(theme_path, name + "-symbolic"), 0.95) << name;
  }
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

// The test's own X11 system tray (X11_TRAY_PROGRAM), running until the object goes.
class X11Tray {
 public:
  explicit X11Tray(std::vector<std::string> colours) {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    std::vector<std::string> argv{X11_TRAY_PROGRAM};
    argv.insert(argv.end(), colours.begin(), colours.end());
    pid_ = start_program(argv, {}, fds[1]);
    close(fds[1]);
    out_ = fds[0];
  }
  ~X11Tray() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_, 10s);
    }
    pid_ = -1;
    if (out_ >= 0)
      close(out_);
    out_ = -1;
  }
  // The next line of its output that begins with `prefix`, waiting up to `limit`.
  std::string next_line(const std::string& prefix, std::chrono::milliseconds limit = 15s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      for (auto newline = buffer_.find('\n'); newline != std::string::npos;
           newline = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.starts_with(prefix))
          return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd wait{out_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0)
        return {};
      char chunk[256];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0)
        return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Luminance from 0 to 1 of a 0xRRGGBB pixel.
double luminance(unsigned long pixel) {
  return (0.2126 * ((pixel >> 16) & 0xff) + 0.7152 * ((pixel >> 8) & 0xff) +
          0.0722 * (pixel & 0xff)) /
         255.0;
}

// How the docked icon looks on the tray: the mean luminance of the pixels that stand out from
// the background by at least a sixth, and how many they are.
struct IconLook {
  int standing_out = 0;
  double luminance = 0;
};

IconLook look_at(unsigned long window, unsigned long background) {
  IconLook look;
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return look;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap)) {
      double sum = 0;
      for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
          const double l = luminance(XGetPixel(image, x, y) & 0xffffff);
          if (std::abs(l - luminance(background)) >= 1.0 / 6) {
            ++look.standing_out;
            sum += l;
          }
        }
      }
      look.luminance = look.standing_out ? sum / look.standing_out : 0;
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return look;
}

struct TrayColours {
  const char* name;
  const char* background;
  const char* declared_foreground;  // or null
  bool light_icon;
};

void PrintTo(const TrayColours& colours, std::ostream* out) {
  *out << colours.name;
}

class X11TrayColours : public ::testing::TestWithParam<TrayColours> {};

// The X11 tray shows pictures as they are: the icon is drawn light on a dark tray and dark on a
// light one, and in the colour that the tray declares for its icons when it declares one.
TEST_P(X11TrayColours, DockedIconStandsOutOnTheTray) {
  const TrayColours colours = GetParam();
  std::vector<std::string> args{colours.background};
  if (colours.declared_foreground)
    args.emplace_back(colours.declared_foreground);
  X11Tray tray(args);
  ASSERT_FALSE(tray.next_line("ready").empty()) << "the X11 tray did not start";
  const unsigned long background = std::strtoul(colours.background, nullptr, 16);
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;
  IconLook look;
  std::thread checker([&] {
    // The icon settles on its colours once the tray shows it; it may dock again meanwhile.
    unsigned long window = 0;
    const auto end = Clock::now() + 15s;
    do {
      for (std::string docked = tray.next_line("docked ", window ? 100ms : 15s); !docked.empty();
           docked = tray.next_line("docked ", 0ms))
        window = std::stoul(docked.substr(7));
      look = look_at(window, background);
    } while (
        window && Clock::now() < end &&
        (look.standing_out < 30 || (look.luminance > luminance(background)) != colours.light_icon));
    shell.exit(0);
  });
  const int code = harness.run([&] { return shell.create_tray(main_tray(icons)); });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_GE(look.standing_out, 30) << "the icon does not stand out from the tray";
  if (colours.light_icon)
    EXPECT_GT(look.luminance, luminance(background));
  else
    EXPECT_LT(look.luminance, luminance(background));
}

INSTANTIATE_TEST_SUITE_P(
    Trays, X11TrayColours,
    ::testing::Values(TrayColours{"Dark", "0x202020", nullptr, true},
                      TrayColours{"Light", "0xe8e8e8", nullptr, false},
                      TrayColours{"GreyDeclaringWhite", "0x8a8a8a", "0xffffff", true}),
    [](const ::testing::TestParamInfo<TrayColours>& info) { return info.param.name; });

int icon_theme_folders() {
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
  g_strfreev(path);
  return count;
}

// The busy animation changes the picture eight times a second: in the X11 tray each change
// finds it in the icon folder without adding that folder to the icon theme again (every
// addition makes GTK look through all the theme's folders anew).
TEST(Tray, AnimationInTheX11TrayLeavesTheIconThemeAsItIs) {
  X11Tray tray({"0x202020"});
  ASSERT_FALSE(tray.next_line("ready").empty());
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;
  int folders_before = -1, folders_after = -1;
  std::thread animator([&] {
    if (!tray.next_line("docked ").empty()) {
      shell.set_tray_icon("main", tray_icon_name(TrayIconKind::busy, 0));
      shell.post_and_wait([&] { folders_before = icon_theme_folders(); });
      for (int frame = 1; frame <= 16; ++frame)
        shell.set_tray_icon("main", tray_icon_name(TrayIconKind::busy, frame % 8));
      shell.post_and_wait([&] { folders_after = icon_theme_folders(); });
    }
    shell.exit(0);
  });
  EXPECT_EQ(harness.run([&] { return shell.create_tray(main_tray(icons)); }), 0);
  animator.join();
  EXPECT_GT(folders_before, 0) << "the icon was not docked";
  EXPECT_EQ(folders_after, folders_before);
}

// What the shell tells about tray hosts, with the time since the tray icon was made.
struct HostReport {
  bool shown;
  std::chrono::milliseconds at;
};

class HostReports {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    start_ = Clock::now();
  }
  void add(bool shown) {
    std::lock_guard lock(mutex_);
    reports_.push_back(
        {shown, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_)});
  }
  // Waits up to 15 s for the n-th report.
  std::vector<HostReport> wait_for(std::size_t count) {
    const auto end = Clock::now() + 15s;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (reports_.size() >= count || Clock::now() > end)
          return reports_;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::chrono::milliseconds now() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }
  std::vector<HostReport> all() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  Clock::time_point start_ = Clock::now();
  std::vector<HostReport> reports_;
};

// The grace the shell gives a host before it reports none.
constexpr auto kGrace = 2000ms;

// Runs a shell with the tray icon "main" while `steps`, on a thread of its own, brings tray
// hosts and waits for reports; returns what the shell reported.
std::vector<HostReport> reports_while(const std::function<void(HostReports&)>& steps) {
  ShellHarness harness;
  Shell& shell = *harness.shell;
  TempDir icons;
  HostReports reports;
  shell.set_tray_host_handler([&](bool shown) { reports.add(shown); });
  std::thread checker([&] {
    steps(reports);
    shell.exit(0);
  });
  harness.run([&] {
    reports.start();
    return shell.create_tray(main_tray(icons));
  });
  checker.join();
  return reports.all();
}

// No tray at start: reported after the grace. A tray coming: reported at once. The tray going
// away: reported after the grace again.
TEST(TrayHosts, X11TrayComingAndGoingIsReported) {
  std::chrono::milliseconds tray_started{}, tray_stopped{};
  const std::vector<HostReport> seen = reports_while([&](HostReports& reports) {
    reports.wait_for(1);
    {
      X11Tray tray({"0x202020"});
      tray_started = reports.now();
      if (!tray.next_line("ready").empty()) {
        reports.wait_for(2);
        // The tray goes once the icon has docked, as a panel's tray does at the earliest: GTK's
        // tray icon asks for the tray window's events outside an error trap, and a tray gone
        // between its announcement and that request ends the program with BadWindow.
        tray.next_line("docked ");
      }
      tray_stopped = reports.now();
    }
    reports.wait_for(3);
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].shown);
  EXPECT_GE(seen[0].at, kGrace);
  EXPECT_TRUE(seen[1].shown);
  EXPECT_LT(seen[1].at - tray_started, kGrace);
  EXPECT_FALSE(seen[2].shown);
  EXPECT_GE(seen[2].at - tray_stopped, kGrace - 100ms);
}

// While a StatusNotifier watcher is there the icon goes to it, so an X11 tray does not count:
// only a host registering with the watcher does.
TEST(TrayHosts, StatusNotifierWatcherCountsOnceAHostRegisters) {
  FakeTrayHost watcher(false);
  ASSERT_TRUE(watcher.owned());
  X11Tray tray({"0x202020"});
  ASSERT_FALSE(tray.next_line("ready").empty());
  std::chrono::milliseconds registered{};
  const std::vector<HostReport> seen = reports_while([&](HostReports& reports) {
    reports.wait_for(1);
    registered = reports.now();
    watcher.register_host();
    reports.wait_for(2);
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].shown);
  EXPECT_GE(seen[0].at, kGrace);
  EXPECT_TRUE(seen[1].shown);
  EXPECT_LT(seen[1].at - registered, kGrace);
}

}  // namespace
}  // namespace velamark::testing
