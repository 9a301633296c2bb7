#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velamark {

// A monitor of the screen. Position and size are physical pixels; `scale` is the factor from
// logical to physical pixels.
struct Monitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A rectangle on the screen in physical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// How a new page window is built. Sizes are logical pixels, the position physical pixels.
struct WindowOptions {
  std::string label;
  // The page address below the application's root, e.g. "index.html?view=settings#shortcuts".
  std::string page;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  // Centred on the primary monitor unless a position is given; with neither, the window
  // system places it.
  bool centered = true;
  std::optional<int> x;
  std::optional<int> y;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  // Whether the window (and its page) takes the keyboard focus when it is shown.
  bool focused = true;
  bool shadow = true;
  // Kept out of the task bar and the window switcher (the toast).
  bool skip_taskbar = false;
  // Goes on screen only once its page has loaded, however long that takes (a notice whose page
  // is all there is to it). Other windows go on screen after a short wait at most.
  bool only_with_page = false;
  // Carries the application's menu bar above its page, on desktops without a menu bar of their
  // own. The page keeps `width` x `height`: the window grows by the menu bar.
  bool menu_bar = false;
};

// The standard items of a menu bar; each does the system's own action where one exists.
enum class StandardMenuItem {
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  close_window,
};

// One entry of a menu model.
struct MenuItem {
  enum class Kind { item, separator, submenu, standard };

  Kind kind = Kind::item;
  // Reported to the menu handlers when the item is clicked: always for items; for a standard
  // item where the desktop has no action of its own for it (the quit item on Linux).
  std::string id;
  std::string label;
  // The accelerator text shown beside the label; shown only, never registered.
  std::string accelerator;
  bool enabled = true;
  StandardMenuItem standard = StandardMenuItem::about;
  // The about panel's name and notice line (standard about item only).
  std::string about_name;
  std::string about_notice;
  std::vector<MenuItem> children;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;

  static MenuItem action(std::string id, std::string label, std::string accelerator = {}) {
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
  }
  static MenuItem separator() {
    MenuItem item;
    item.kind = Kind::separator;
    return item;
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> children) {
    MenuItem item;
    item.kind = Kind::submenu;
    item.label = std::move(label);
    item.children = std::move(children);
    return item;
  }
  static MenuItem standard_item(StandardMenuItem which, std::string label) {
    MenuItem item;
    item.kind = Kind::standard;
    item.standard = which;
    item.label = std::move(label);
    return item;
  }
};

using MenuModel = std::vector<MenuItem>;

// The pictures of a tray icon are files in one folder, found by name. For a picture N:
// - "N.png" and "N-16px.png" to "N-32px.png" (see tray_picture_file): the picture in the
//   application's own colours, which reads on any panel as it is; StatusNotifier hosts get it by
//   name and as pixels;
// - a symbolic icon "N-symbolic.svg", the same shape for a panel to draw in its own colour;
// - the same shape in black and in white, "N-black.png" and "N-white.png", for the X11 tray,
//   which shows pictures as they are (the shell shows the one that stands out on the tray).
inline constexpr std::string_view kTrayIconSymbolic = "-symbolic";
inline constexpr std::string_view kTrayIconBlack = "-black";
inline constexpr std::string_view kTrayIconWhite = "-white";
inline constexpr int kTrayPictureSizes[] = {16, 22, 24, 32, 48};

// The file of picture `name` at `size` pixels: the largest is the one found by name.
inline std::string tray_picture_file(const std::string& name, int size) {
  if (size == 48)
    return name + ".png";
  return name + "-" + std::to_string(size) + "px.png";
}

// A tray icon as it is created.
struct TrayOptions {
  std::string id;
  // The folder of its pictures (absolute), and the picture shown first.
  std::string icon_folder;
  std::string icon;
  std::string tooltip;
  MenuModel menu;
};

// Whether the application shows an icon in the dock / task switcher. Linux has no dock: the
// shell records the policy so that the rest of the program behaves the same everywhere.
enum class ActivationPolicy { regular, accessory };

// What happened to a window. `shown`: a request to show it was carried out, with its page
// loaded (the window may have been on screen already).
enum class WindowEventKind { destroyed, focus_gained, focus_lost, shown };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// The run events of the event loop.
enum class RunEventKind {
  // The user started the running application again (a second launch without arguments).
  reopen,
  // The loop is about to end: with `exit_code` set when the program asked for it, without
  // when the last window closed. Only the latter may be refused.
  exit_requested,
  // The final event: the loop ends after it.
  exit,
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;
  // Set by the handler to keep running; honoured only for an exit request without a code.
  bool prevent_exit = false;
};

}  // namespace velamark
