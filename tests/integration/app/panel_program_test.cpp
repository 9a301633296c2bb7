// The program beside real desktop panels from Debian, on an X server and a session bus of the
// test's own: lxqt-panel (light and dark, at the bottom) and mate-panel (at the top, its
// notification area in a process of its own). The panel's StatusNotifier host shows the icon as
// it is (neither recolours it), a left click on it opens the tray menu beside it (the panel
// calls Activate), a right click opens the panel's own copy of the exported menu, and either can
// follow the other once the menu before has closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/read_file.hpp"
#include "integration/shell/popup_menus.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
struct Panel {
  const char* name;
  const char* program;
  const char* theme;  // lxqt-panel's theme
  bool tray_at_top;   // the panel with the tray is at the top of the screen, else at the bottom
};

void PrintTo(const Panel& panel, std::ostream* out) {
  *out << panel.name;
}
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// An X server, a session bus, openbox and lxqt-panel (only its StatusNotifier host and a
// clock, at the bottom), for one test; everything ends with it.
class PanelDesktop {
 public:
  PanelDesktop(const TempDir& home, const Panel& panel)
      : home_(home), panel_program_(panel.program) {
    null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string bus = command_output(
        "env -u DISPLAY dbus-daemon --session --fork --print-address=1 --print-pid=1");
    char address[512] = {};
    if (std::sscanf(bus.c_str(), "%511s %d", address, &bus_) != 2)
      return;
    bus_address_ = address;
    start_display();
    if (display_.empty())
      return;
    // Programs that the bus starts (MATE's applets) get the display and the test's folders.
    std::string names;
    for (const std::string& entry : env())
      names += " " + entry.substr(0, entry.find('='));
    command_output(environment() + " dbus-update-activation-environment" + names);
    if (panel_program_.ends_with("mate-panel")) {
      // A new MATE user gets the default layout, with the notification area on the top panel.
      command_output(environment() + " timeout 20 mate-panel --reset --layout default 2>&1");
    } else {
      write_lxqt_settings(panel.theme);
    }
    keep_running();
  }

  // With other displays starting beside this one, a client's first connection is now and then
  // refused ("cannot open display"): the window manager or the panel that ended so is started
  // again.
  void keep_running() {
    if (wm_ <= 0 || waitpid(wm_, nullptr, WNOHANG) == wm_)
      wm_ = start_program({"/usr/bin/openbox"}, env(), null_, {}, null_);
    if (panel_ <= 0 || waitpid(panel_, nullptr, WNOHANG) == panel_)
      panel_ = start_program({panel_program_}, env(), null_, {}, null_);
  }
  ~PanelDesktop() {
    for (pid_t pid : {panel_, wm_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        wait_exit(pid, 5s);
      }
    }
    if (bus_ > 0)
      kill(bus_, SIGTERM);
    if (null_ >= 0)
      close(null_);
  }

  const std::string& display() const { return display_; }
  std::vector<std::string> env() const {
    return {"DISPLAY=" + display_,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
            "HOME=" + home_.path().string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "QT_QPA_PLATFORM=xcb"};
  }
  std::string x(const std::string& command) const {
    return command_output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }
  // The environment above, as a command prefix.
  std::string environment() const {
    std::string prefix = "env";
    for (const std::string& entry : env())
      prefix += " '" + entry + "'";
    return prefix;
  }

 private:
  void start_display() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    xvfb_ =
        start_program({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                       "-nolisten", "tcp"},
                      {}, null_, {}, null_);
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char number[16] = {};
    if (poll(&ready, 1, 10000) > 0 && read(fds[0], number, sizeof number - 1) > 0)
      display_ = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
  }

  void write_lxqt_settings(const std::string& theme) const {
    const std::filesystem::path folder = home_ / "config" / "lxqt";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "lxqt.conf") << "[General]\ntheme=" << theme << "\n";
    std::ofstream(folder / "panel.conf")
        << "panels=panel1\n[panel1]\nplugins=statusnotifier,worldclock\nposition=Bottom\n"
           "desktop=0\n[statusnotifier]\ntype=statusnotifier\nalignment=Right\n"
           "[worldclock]\ntype=worldclock\nalignment=Right\n";
  }

  const TempDir& home_;
  std::string panel_program_;
  std::string display_;
  std::string bus_address_;
  int null_ = -1;
  pid_t bus_ = -1, xvfb_ = -1, wm_ = -1, panel_ = -1;
};

struct Rgb {
  int red, green, blue;
};

// The top and bottom rows of the screen, where panels are, as the X server shows them (the
// settings window, whose page shows the application's logo, stays between them).
class PanelPicture {
 public:
  static constexpr int kRows = 32;

  explicit PanelPicture(const std::string& display) {
    xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(x)) {
      const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
      for (int top : {0, kScreenHeight - kRows}) {
        xcb_get_image_reply_t* image =
            xcb_get_image_reply(x,
                                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, top,
                                              kScreenWidth, kRows, ~0u),
                                nullptr);
        // 24-bit depth on Xvfb: four bytes a pixel, blue first.
        if (image && xcb_get_image_data_length(image) == kScreenWidth * kRows * 4) {
          const uint8_t* data = xcb_get_image_data(image);
          pixels_.insert(pixels_.end(), data, data + kScreenWidth * kRows * 4);
        }
        std::free(image);
      }
    }
    xcb_disconnect(x);
  }

  bool empty() const { return pixels_.size() != 2u * kScreenWidth * kRows * 4; }
  // Rows 0 to kRows - 1 are the screen's first, the next kRows its last.
  int rows() const { return empty() ? 0 : 2 * kRows; }
  static int screen_y(int row) { return row < kRows ? row : kScreenHeight - 2 * kRows + row; }
  Rgb at(int x, int row) const {
    const uint8_t* p = &pixels_[(static_cast<std::size_t>(row) * kScreenWidth + x) * 4];
    return {p[2], p[1], p[0]};
  }

 private:
  std::vector<uint8_t> pixels_;
};

double relative_luminance(const Rgb& colour) {
  const auto linear = [](int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Where the panel shows the icon: the box of the pixels in the glyph's blue, its centre on the
// screen, the panel's colour beside it, and the share of the box's pixels that stand out from
// that colour at 3:1 or more.
struct ShownIcon {
  int left = kScreenWidth, right = -1, top = 2 * PanelPicture::kRows, bottom = -1;
  int blue_pixels = 0;
  Rgb panel{};
  double standing_out = 0;
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return PanelPicture::screen_y((top + bottom) / 2); }
};

// Only the rows of the panel that holds the tray are searched: another panel may show the
// settings window's icon in its window list.
std::optional<ShownIcon> find_icon(const PanelPicture& picture, bool at_top) {
  ShownIcon icon;
  const int first = at_top ? 0 : PanelPicture::kRows;
  for (int row = first; row < std::min(picture.rows(), first + PanelPicture::kRows); ++row) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const Rgb c = picture.at(x, row);
      if (std::abs(c.red - 0x1c) < 24 && std::abs(c.green - 0x3f) < 24 &&
          std::abs(c.blue - 0xa8) < 24) {
        ++icon.blue_pixels;
        icon.left = std::min(icon.left, x);
        icon.right = std::max(icon.right, x);
        icon.top = std::min(icon.top, row);
        icon.bottom = std::max(icon.bottom, row);
      }
    }
  }
  // One icon of a panel, not yet the sum of several blue things.
  if (icon.blue_pixels < 20 || icon.left < 4 || icon.right - icon.left > 40 ||
      icon.bottom - icon.top > 40)
    return std::nullopt;
  icon.panel = picture.at(icon.left - 4, (icon.top + icon.bottom) / 2);
  int strong = 0, all = 0;
  for (int row = icon.top; row <= icon.bottom; ++row) {
    for (int x = icon.left; x <= icon.right; ++x, ++all)
      strong += contrast(picture.at(x, row), icon.panel) >= 3.0;
  }
  icon.standing_out = static_cast<double>(strong) / all;
  return icon;
}

class PanelProgram : public ::testing::TestWithParam<Panel> {};

// Whether (x, y) lies within `distance` of the menu, but not inside it (the menu leaves the
// icon uncovered).
bool beside(const MenuWindow& menu, int x, int y, int distance) {
  const int dx = std::max({menu.x - x, 0, x - (menu.x + menu.width)});
  const int dy = std::max({menu.y - y, 0, y - (menu.y + menu.height)});
  const bool inside = x > menu.x + 2 && x < menu.x + menu.width - 2 && y > menu.y + 2 &&
                      y < menu.y + menu.height - 2;
  return !inside && dx <= distance && dy <= distance;
}

TEST_P(PanelProgram, PanelShowsTheIconAndItsClicksOpenTheMenu) {
  const Panel panel = GetParam();
  ASSERT_EQ(access(panel.program, X_OK), 0) << panel.program << " is missing (scripts/install.sh)";
  TempDir home;
  PanelDesktop desktop(home, panel);
  ASSERT_FALSE(desktop.display().empty());
  // The program, started again like the panel when its first connection was refused, and
  // ended however the test ends.
  struct Program {
    pid_t pid = -1;
    void keep_running(const PanelDesktop& desktop, const TempDir& home) {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != pid)
        return;
      const int err =
          open((home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      pid = start_program({VELAMARK_PROGRAM}, desktop.env(), -1, {}, err);
      close(err);
    }
    ~Program() {
      if (pid > 0 && wait_exit(pid, 0ms) == -1) {
        kill(pid, SIGKILL);
        wait_exit(pid, 5s);
      }
    }
  } program;

  // The panel lays its items out in steps, and its other applets (MATE's clock) may push the
  // tray aside as they come: the icon counts once it has stayed in place for a second.
  std::optional<ShownIcon> icon, before;
  auto still_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(
      [&] {
        desktop.keep_running();
        program.keep_running(desktop, home);
        before = icon;
        icon = find_icon(PanelPicture(desktop.display()), panel.tray_at_top);
        const auto now = std::chrono::steady_clock::now();
        if (!icon || !before || icon->left != before->left || icon->top != before->top)
          still_since = now;
        return icon && now - still_since >= 1s;
      },
      60s))
      << "the panel does not show the icon; the program said: "
      << read_file(home / "stderr.txt").value_or("");
  EXPECT_GE(icon->standing_out, 0.3)
      << "panel colour " << icon->panel.red << "," << icon->panel.green << "," << icon->panel.blue;

  const int x = icon->centre_x(), y = icon->centre_y();
  const std::string at = std::to_string(x) + " " + std::to_string(y);
  // Left (the panel calls Activate: our menu), right (the panel's copy of the exported menu),
  // left again: each opens beside the icon once the one before has closed.
  for (int button : {1, 3, 1}) {
    SCOPED_TRACE(button);
    desktop.x("xdotool mousemove " + at + " click " + std::to_string(button));
    const std::optional<MenuWindow> menu = wait_for_menu(20s, desktop.display());
    if (!menu) {
      const std::optional<ShownIcon> now =
          find_icon(PanelPicture(desktop.display()), panel.tray_at_top);
      FAIL() << "no menu opened; clicked at " << x << "," << y << ", the icon is now at "
             << (now ? std::to_string(now->centre_x()) + "," + std::to_string(now->centre_y())
                     : std::string("no place"));
    }
    EXPECT_TRUE(beside(*menu, x, y, 40))
        << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height
        << ", icon at " << x << "," << y;
    EXPECT_GT(menu->height, 80);
    desktop.x("xdotool key Escape");
    ASSERT_TRUE(wait_for_no_menu(20s, desktop.display())) << "the menu did not close";
  }

  kill(program.pid, SIGTERM);
  EXPECT_EQ(wait_exit(program.pid, 10s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelProgram,
    ::testing::Values(Panel{"LxqtLight", "/usr/bin/lxqt-panel", "light", false},
                      Panel{"LxqtDark", "/usr/bin/lxqt-panel", "dark", false},
                      Panel{"Mate", "/usr/bin/mate-panel", nullptr, true}),
    [](const ::testing::TestParamInfo<Panel>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velamark::testing
