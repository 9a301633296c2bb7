#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>

#include "core/accelerator.hpp"
#include "core/result.hpp"

namespace velamark::gtk {

// System-wide shortcuts as X11 key grabs on the root window. A grab is taken for every
// combination of NumLock and CapsLock, so the shortcut works whatever their state; a
// combination that another client holds makes the registration fail. Main thread only.
class X11Shortcuts {
 public:
  using Handler = std::function<void(const std::string& accelerator, bool pressed)>;

  explicit X11Shortcuts(Handler handler);
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status add(std::string_view text);
  Status remove(std::string_view text);
  Status remove_all();
  std::vector<std::string> registered() const;

 private:
  struct Grab {
    std::string text;
    Accelerator accelerator;
    int keycode;
    unsigned modifiers;
  };

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) noexcept;
  bool grab(int keycode, unsigned modifiers);
  void ungrab(int keycode, unsigned modifiers);
  void find_modifier_masks();

  Handler handler_;
  GdkDisplay* display_ = nullptr;  // null when the display is not X11: nothing registers
  std::vector<Grab> grabs_;
  std::optional<int> pressed_keycode_;
  std::string pressed_text_;
  unsigned numlock_mask_ = 0;
  unsigned super_mask_ = 0;
  unsigned alt_mask_ = 0;
};

}  // namespace velamark::gtk
