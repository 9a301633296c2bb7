// The program on a desktop of its own (an X server with a window manager and an X11 system
// tray): it starts without a GTK warning, and quits at once from the tray menu and from the
// menu bar of its settings window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "compositor_probe.hpp"
#include "core/read_file.hpp"
#include "image/png_codec.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An Xvfb display with openbox and trayer, for one test; everything ends with it.
class Desktop {
 public:
  Desktop() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    xvfb_ = start_program({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "1280x800x24", "-nolisten", "tcp"},
                          {}, null_, {}, null_);
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char number[16] = {};
    if (poll(&ready, 1, 10000) > 0 && read(fds[0], number, sizeof number - 1) > 0)
      display_ = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
    if (display_.empty())
      return;
    // With other displays starting beside this one, a client's first connection is now and
    // then refused ("cannot open display"): a window manager or tray that ended so is started
    // again.
    ready_ = until(
        [&] {
          if (wm_ <= 0 || waitpid(wm_, nullptr, WNOHANG) == wm_)
            wm_ = start_program({"/usr/bin/openbox"}, env(), null_, {}, null_);
          if (tray_ <= 0 || waitpid(tray_, nullptr, WNOHANG) == tray_)
            tray_ = start_program({"/usr/bin/trayer", "--edge", "top", "--align", "right",
                                   "--widthtype", "request", "--height", "24"},
                                  env(), null_, {}, null_);
          return !x("xdotool search --class trayer").empty();
        },
        10s);
  }
  ~Desktop() {
    for (pid_t pid : {tray_, wm_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        wait_exit(pid, 5s);
      }
    }
    if (null_ >= 0)
      close(null_);
  }

  bool ready() const { return ready_; }
  std::vector<std::string> env() const { return {"DISPLAY=" + display_}; }
  // Runs an X client command on this display and gives its output.
  std::string x(const std::string& command) const {
    return command_output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

  static bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end)
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  std::string display_;
  int null_ = -1;
  pid_t xvfb_ = -1, wm_ = -1, tray_ = -1;
  bool ready_ = false;
};

// One run of the program on the desktop, its standard error kept in a file.
class ProgramRun {
 public:
  ProgramRun(const Desktop& desktop, const TempDir& home,
             const std::vector<std::string>& extra_env = {})
      : desktop_(desktop), err_(home / "stderr.txt") {
    std::vector<std::string> env = desktop.env();
    for (const char* entry : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="})
      env.push_back(entry);
    env[1] += home.path().string();
    env[2] += (home / "config").string();
    env[3] += (home / "data").string();
    env[4] += (home / "cache").string();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = start_program({VELAMARK_PROGRAM}, env, -1, {}, err);
    close(err);
    env_ = std::move(env);
  }

  // Starts the program once more, as a user does to bring it forward, and waits for that
  // launch to hand over and end.
  int launch_again() const {
    const pid_t again = start_program({VELAMARK_PROGRAM}, env_);
    return wait_exit(again, 20s);
  }

  bool running() const { return wait_exit(pid_, 0ms) == -1; }
  ~ProgramRun() {
    if (pid_ > 0 && wait_exit(pid_, 0ms) == -1) {
      kill(pid_, SIGKILL);
      wait_exit(pid_, 5s);
    }
  }

  // The first window of the program whose name matches `pattern`, once it is on the screen.
  std::string visible_window(const std::string& pattern) const {
    std::string id;
    Desktop::until(
        [&] {
          const std::string found = desktop_.x("xdotool search --all --onlyvisible --pid " +
                                               std::to_string(pid_) + " --name '" + pattern + "'");
          id = found.substr(0, found.find('\n'));
          return !id.empty();
        },
        20s);
    return id;
  }

  // Presses keys and gives how long the program took to end afterwards (none when it did not
  // end within 10 s), and its exit status.
  std::optional<std::chrono::milliseconds> end_after_keys(const std::string& keys, int& status) {
    const auto pressed = Clock::now();
    desktop_.x("xdotool key " + keys);
    status = wait_exit(pid_, 10s);
    if (status == -1)
      return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  }

  // Whether one of the program's menus (the tray icon's, a menu bar's) is on the screen within
  // 20 s: its window is typed as a menu.
  bool menu_shown() const {
    return Desktop::until(
        [&] {
          const std::string windows = desktop_.x("xdotool search --all --onlyvisible --pid " +
                                                 std::to_string(pid_) + " --name '.*'");
          std::size_t start = 0;
          for (std::size_t end; (end = windows.find('\n', start)) != std::string::npos;
               start = end + 1) {
            const std::string type = desktop_.x("xprop -id " + windows.substr(start, end - start) +
                                                " _NET_WM_WINDOW_TYPE");
            if (type.find("MENU") != std::string::npos)
              return true;
          }
          return false;
        },
        20s);
  }

  std::string standard_error() const {
    auto text = read_file(err_);
    return text.value_or("");
  }

 private:
  const Desktop& desktop_;
  std::filesystem::path err_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

// The tray icon carries the tooltip as its name ("Velamark — protezione dati").
constexpr char kTrayTitle[] = "protezione dati$";
constexpr char kSettingsTitles[] = "Impostazioni|Benvenuto";

TEST(ProgramOnADesktop, StartsWithoutGtkWarningsAndQuitsAtOnceFromTheTrayMenu) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  TempDir home;
  ProgramRun run(desktop, home);
  ASSERT_FALSE(run.visible_window(kSettingsTitles).empty());
  // The tray host has embedded and shown the icon.
  const std::string icon = run.visible_window(kTrayTitle);
  ASSERT_FALSE(icon.empty());
  // The tray lays the icon out in steps: wait until it stays in place.
  int x = 0, y = 0, width = 0;
  std::string last;
  ASSERT_TRUE(Desktop::until(
      [&] {
        const std::string place = desktop.x("xdotool getwindowgeometry --shell " + icon);
        const bool settled = place == last;
        last = place;
        return settled &&
               std::sscanf(place.c_str() + place.find("X="), "X=%d\nY=%d\nWIDTH=%d", &x, &y,
                           &width) == 3 &&
               width >= 16;
      },
      10s))
      << last;
  desktop.x("xdotool mousemove " + std::to_string(x + 8) + " " + std::to_string(y + 8) +
            " click 1");
  ASSERT_TRUE(run.menu_shown());  // its last item is "Esci da Velamark"
  int status = -1;
  const auto took = run.end_after_keys("Up Return", status);
  ASSERT_TRUE(took);
  EXPECT_EQ(status, 0);
  EXPECT_LT(*took, 1000ms);
  const std::string errors = run.standard_error();
  EXPECT_EQ(errors.find("-CRITICAL"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("-WARNING"), std::string::npos) << errors;
}

TEST(ProgramOnADesktop, TheMenuBarsQuitEndsTheProgramAtOnce) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  TempDir home;
  ProgramRun run(desktop, home);
  const std::string settings = run.visible_window(kSettingsTitles);
  ASSERT_FALSE(settings.empty());
  // The page area keeps its 600 x 600 below the menu bar.
  const std::string size = desktop.x("xdotool getwindowgeometry --shell " + settings);
  EXPECT_NE(size.find("WIDTH=600\n"), std::string::npos) << size;
  int height = 0;
  ASSERT_EQ(std::sscanf(size.c_str() + size.find("HEIGHT="), "HEIGHT=%d", &height), 1);
  EXPECT_GT(height, 600 + 10);
  EXPECT_LT(height, 600 + 60);
  desktop.x("xdotool windowactivate --sync " + settings + " key F10");
  ASSERT_TRUE(run.menu_shown());  // "Velamark" opens; its last item is "Esci da Velamark"
  int status = -1;
  const auto took = run.end_after_keys("Up Return", status);
  ASSERT_TRUE(took);
  EXPECT_EQ(status, 0);
  EXPECT_LT(*took, 1000ms);
  // F10 comes back from the page; the menu it opens is popped up by that key, without a warning.
  const std::string errors = run.standard_error();
  EXPECT_EQ(errors.find("-WARNING"), std::string::npos) << errors;
}

// Inside its own windows the program's keys are Ctrl's, as the menus show them: Ctrl+W closes the
// window (the program stays in the tray), Ctrl+Q quits.
TEST(ProgramOnADesktop, CtrlWClosesTheWindowAndCtrlQQuits) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  TempDir home;
  ProgramRun run(desktop, home);
  std::string settings = run.visible_window(kSettingsTitles);
  ASSERT_FALSE(settings.empty());
  desktop.x("xdotool windowactivate --sync " + settings + " key ctrl+w");
  EXPECT_TRUE(Desktop::until(
      [&] {
        return desktop.x("xdotool search --onlyvisible --name 'Impostazioni|Benvenuto'").empty();
      },
      10s));
  EXPECT_TRUE(run.running());

  ASSERT_EQ(run.launch_again(), 0);
  settings = run.visible_window(kSettingsTitles);
  ASSERT_FALSE(settings.empty());
  desktop.x("xdotool windowactivate --sync " + settings);
  int status = -1;
  const auto took = run.end_after_keys("ctrl+q", status);
  ASSERT_TRUE(took);
  EXPECT_EQ(status, 0);
}

// The mean brightness (0 black to 1 white) of the lower half of a window as it is on the screen:
// the page, below the menu bar.
std::optional<double> page_brightness(const Desktop& desktop, const std::string& window,
                                      const TempDir& home) {
  const auto shot = home / "window.png";
  desktop.x("maim -i " + window + " " + shot.string());
  auto bytes = read_file(shot);
  if (!bytes)
    return std::nullopt;
  auto image =
      decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!image.ok() || image->height < 4)
    return std::nullopt;
  double sum = 0;
  std::size_t count = 0;
  for (std::uint32_t y = image->height / 2; y < image->height; ++y) {
    const std::uint8_t* row = image->pixels.data() + y * image->row_bytes();
    for (std::uint32_t x = 0; x < image->width; ++x, ++count)
      sum += (0.2126 * row[4 * x] + 0.7152 * row[4 * x + 1] + 0.0722 * row[4 * x + 2]) / 255.0;
  }
  return sum / static_cast<double>(count);
}

bool page_turns(const Desktop& desktop, const std::string& window, const TempDir& home, bool dark) {
  std::optional<double> last;
  const bool turned = Desktop::until(
      [&] {
        last = page_brightness(desktop, window, home);
        return last && (dark ? *last < 0.3 : *last > 0.7);
      },
      20s);
  if (!turned)
    ADD_FAILURE() << "brightness " << (last ? std::to_string(*last) : "unknown") << ", wanted "
                  << (dark ? "dark" : "light");
  return turned;
}

// The pages follow the desktop's dark preference as GTK sees it: from the environment, and
// from the settings daemon (XSETTINGS), live.
TEST(ProgramOnADesktop, PagesFollowTheDesktopsDarkPreference) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  {
    TempDir home;
    ProgramRun run(desktop, home, {"GTK_THEME=Adwaita:dark"});
    const std::string settings = run.visible_window(kSettingsTitles);
    ASSERT_FALSE(settings.empty());
    EXPECT_TRUE(page_turns(desktop, settings, home, true));
    int status = -1;
    desktop.x("xdotool windowactivate --sync " + settings);
    ASSERT_TRUE(run.end_after_keys("ctrl+q", status));
  }
  TempDir home;
  const auto config = home / "xsettingsd.conf";
  const auto write_theme = [&](const char* theme) {
    std::FILE* file = std::fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "Net/ThemeName \"%s\"\nGtk/FontName \"DejaVu Sans 10\"\n", theme);
    std::fclose(file);
  };
  write_theme("Adwaita-dark");
  std::vector<std::string> env = desktop.env();
  const pid_t daemon = start_program({"/usr/bin/xsettingsd", "-c", config.string()}, env);
  ASSERT_GT(daemon, 0);
  // GTK follows a settings daemon that comes after the program as well: no need to wait.
  ProgramRun run(desktop, home);
  const std::string settings = run.visible_window(kSettingsTitles);
  ASSERT_FALSE(settings.empty());
  EXPECT_TRUE(page_turns(desktop, settings, home, true));
  // The desktop goes light while the window is open.
  write_theme("Adwaita");
  kill(daemon, SIGHUP);
  EXPECT_TRUE(page_turns(desktop, settings, home, false));
  kill(daemon, SIGTERM);
  wait_exit(daemon, 5s);
}

// A desktop portal on the session bus while it lives, as GNOME's runs: it answers the
// appearance's colour scheme (1 dark, 2 light) and tells when it changes. (The program tests
// hold one lock, so no other program sees it meanwhile.)
class FakePortal {
 public:
  explicit FakePortal(unsigned scheme) : scheme_(scheme) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
      return;
    address_ = address;
    thread_ = std::thread([this] { serve(); });
    ready_ = Desktop::until([this] { return owned_.load(); }, 10s);
  }
  ~FakePortal() {
    if (loop_)
      g_main_loop_quit(loop_);
    if (thread_.joinable())
      thread_.join();
  }

  bool ready() const { return ready_; }

  void change(unsigned scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (g_strcmp0(method, "Read") != 0 || g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
        g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "not found");
      return;
    }
    // Read answers the value wrapped once more, as the portal's first versions did.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_.load()))));
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.portal.Settings'>"
          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      loop_ = g_main_loop_new(context, FALSE);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
        owned_ = true;
      }
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::atomic<unsigned> scheme_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<bool> owned_{false};
  bool ready_ = false;
  std::thread thread_;
};

// GNOME's "prefer-dark" reaches the pages through the desktop portal, with a light theme; and
// back when it changes.
TEST(ProgramOnADesktop, PagesFollowThePortalsColourScheme) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready());
  FakePortal portal(1);
  ASSERT_TRUE(portal.ready());
  TempDir home;
  ProgramRun run(desktop, home, {"GTK_THEME=Adwaita"});
  const std::string settings = run.visible_window(kSettingsTitles);
  ASSERT_FALSE(settings.empty()) << run.standard_error();
  EXPECT_TRUE(page_turns(desktop, settings, home, true));
  portal.change(2);
  EXPECT_TRUE(page_turns(desktop, settings, home, false));
}

bool compositor_runs(const Desktop& desktop) {
  return compositor_runs_on(desktop.env()[0].substr(std::string("DISPLAY=").size()));
}

// The brightness (0 to 1) of pixels of one row of the screen, from `x` on.
std::vector<double> screen_row(const Desktop& desktop, const TempDir& home, int x, int y,
                               int width) {
  const auto shot = home / "row.png";
  desktop.x("maim -g " + std::to_string(width) + "x1+" + std::to_string(x) + "+" +
            std::to_string(y) + " " + shot.string());
  std::vector<double> row;
  auto bytes = read_file(shot);
  if (!bytes)
    return row;
  auto image =
      decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!image.ok())
    return row;
  for (std::uint32_t i = 0; i < image->width; ++i) {
    const std::uint8_t* p = image->pixels.data() + 4 * i;
    row.push_back((0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0);
  }
  return row;
}

// The toast floats over a white window with an edge: a shadow in a transparent margin around
// the card where a compositor runs, a line in the theme's border colour where none does. The
// card stays where it always is (16 px from the right, 36 from the top, 360 x 92).
TEST(ProgramOnADesktop, TheToastHasAnEdgeWithAndWithoutACompositor) {
  for (const bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "compositor" : "no compositor");
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    pid_t compositor = -1;
    if (composited) {
      compositor = start_program({"/usr/bin/xcompmgr"}, desktop.env());
      ASSERT_TRUE(Desktop::until([&] { return compositor_runs(desktop); }, 10s));
    }
    const pid_t white = start_program({"/usr/bin/xmessage", "-bg", "white", "-fg", "white",
                                       "-geometry", "600x300+640+30", "-buttons", "", " "},
                                      desktop.env());
    TempDir home;
    ProgramRun run(desktop, home, {"GTK_THEME=Adwaita"});
    ASSERT_FALSE(run.visible_window(kSettingsTitles).empty());
    // The protect shortcut with nothing on the clipboard: an information toast.
    ASSERT_FALSE(run.visible_window(kTrayTitle).empty());
    const std::vector<double> below = screen_row(desktop, home, 904 - 3, 36 + 60, 7);
    ASSERT_EQ(below.size(), 7u);
    desktop.x("xdotool key ctrl+alt+super+p");
    std::string geometry;
    ASSERT_TRUE(Desktop::until(
        [&] {
          geometry = desktop.x(
              "sh -c 'for w in $(xdotool search --onlyvisible --classname velamark); do "
              "xprop -id $w WM_WINDOW_ROLE | grep -q toast && ! xwininfo -shape -id $w | "
              "grep -q \"Window shape extents: *0x0+\" && xdotool getwindowgeometry --shell "
              "$w; done'");
          return !geometry.empty();
        },
        15s));
    desktop.x("xdotool mousemove 100 700");
    const int margin = composited ? 12 : 0;
    EXPECT_NE(geometry.find("X=" + std::to_string(904 - margin) + "\n"), std::string::npos)
        << geometry;
    EXPECT_NE(geometry.find("Y=" + std::to_string(36 - margin) + "\n"), std::string::npos)
        << geometry;
    EXPECT_NE(geometry.find("WIDTH=" + std::to_string(360 + 2 * margin) + "\n"), std::string::npos)
        << geometry;
    EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(92 + 2 * margin) + "\n"), std::string::npos)
        << geometry;
    // 3 px left of the card a shadow over what was there, or that unchanged; on the card's left
    // column the line, or the card's own white. Read at once: the toast goes again soon.
    const std::vector<double> row = screen_row(desktop, home, 904 - 3, 36 + 60, 7);
    ASSERT_EQ(row.size(), 7u);
    const double beside = row[0], edge = row[3], inside = row[6];
    EXPECT_GT(inside, 0.95);
    if (composited) {
      EXPECT_LT(beside, below[0] - 0.03) << "a shadow beside the card";
      EXPECT_GT(beside, below[0] * 0.5) << "a soft one";
      EXPECT_GT(edge, 0.95) << "no line";
    } else {
      EXPECT_NEAR(beside, below[0], 0.01) << "nothing beside the card";
      EXPECT_LT(edge, inside - 0.1) << "a line on its edge";
    }
    kill(white, SIGTERM);
    wait_exit(white, 5s);
    if (compositor > 0) {
      kill(compositor, SIGTERM);
      wait_exit(compositor, 5s);
    }
  }
}

}  // namespace
}  // namespace velamark::testing
