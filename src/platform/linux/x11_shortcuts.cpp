/*
 * Turns accelerator strings into key grabs on the X11 root window and reports the press and
 * release of each one to a single handler. The constructor finds which modifier bits hold NumLock,
 * Super and Alt, then installs a GDK filter on the root window. add and remove turn an accelerator
 * into a keycode and modifier mask, grab or ungrab it, and keep grabs_ as the record of what is
 * held. filter matches each key event against grabs_, and pressed_keycode_ with pressed_text_
 * carry a press over to its release. On a display that is not X11, display_ stays null and add
 * reports every new shortcut as taken.
 */
#include "platform/linux/x11_shortcuts.hpp"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib names its result type with a macro that hides the program's own `Status`.
#undef Status

namespace velamark::gtk {

namespace {

Display* xdisplay(GdkDisplay* display) {
  return GDK_DISPLAY_XDISPLAY(display);
}

Window root_window(GdkDisplay* display) {
  return DefaultRootWindow(xdisplay(display));
}

// The modifier bit (Mod1..Mod5) that holds one of `keysyms`, or 0.
unsigned mask_of(Display* dpy, XModifierKeymap* map, std::initializer_list<KeySym> keysyms) {
  for (KeySym sym : keysyms) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    // A keysym with no key on this keyboard gives keycode 0, which would match the empty slots of
    // the map.
    if (code == 0)
      continue;
    // modifiermap holds eight rows (Shift, Lock, Control, Mod1 to Mod5) of max_keypermod keycodes
    // each, so row mod stands for bit 1 << mod: NumLock found in row 4 gives 0x10, which is
    // Mod2Mask.
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == code)
          return 1u << mod;
      }
    }
  }
  return 0;
}

}  // namespace

X11Shortcuts::X11Shortcuts(Handler handler) : handler_(std::move(handler)) {
  GdkDisplay* display = gdk_display_get_default();
  // Under another GDK backend the object stays inert: display_ stays null, so the destructor does
  // nothing and no grab is ever taken.
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return;
  display_ = display;
  find_modifier_masks();
  // A held shortcut then repeats as presses only, which are told apart from a new press.
  XkbSetDetectableAutoRepeat(xdisplay(display_), True, nullptr);
  // `this` is the filter's data, so the object must outlive the filter; the destructor removes the
  // filter before anything else.
  gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
}

X11Shortcuts::~X11Shortcuts() {
  if (!display_)
    return;
  gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
  (void)remove_all();
}

void X11Shortcuts::find_modifier_masks() {
  Display* dpy = xdisplay(display_);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map)
    return;
  numlock_mask_ = mask_of(dpy, map, {XK_Num_Lock});
  super_mask_ = mask_of(dpy, map, {XK_Super_L, XK_Super_R});
  alt_mask_ = mask_of(dpy, map, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
  XFreeModifiermap(map);
  // When no key carries Super or Alt, the usual bits Mod4 and Mod1 stand in.
  if (!super_mask_)
    super_mask_ = Mod4Mask;
  if (!alt_mask_)
    alt_mask_ = Mod1Mask;
}

bool X11Shortcuts::grab(int keycode, unsigned modifiers) {
  Display* dpy = xdisplay(display_);
  // The server matches the exact modifier state, so without the lock variants the shortcut would
  // stay silent while CapsLock or NumLock is on. When numlock_mask_ is 0, the last two variants
  // repeat the first two.
  const unsigned variants[] = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
  // Grab errors arrive asynchronously; popping the trap waits for the server, so a BadAccess from
  // any of the four grabs is seen here.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned v : variants)
    XGrabKey(dpy, keycode, modifiers | v, root_window(display_), False, GrabModeAsync,
             GrabModeAsync);
  // BadAccess here means another client holds the combination.
  if (gdk_x11_display_error_trap_pop(display_) != 0) {
    // Undoes the variants that did succeed, so a failed add leaves no partial grab behind.
    ungrab(keycode, modifiers);
    return false;
  }
  return true;
}

void X11Shortcuts::ungrab(int keycode, unsigned modifiers) {
  Display* dpy = xdisplay(display_);
  const unsigned variants[] = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
  gdk_x11_display_error_trap_push(display_);
  for (unsigned v : variants)
    XUngrabKey(dpy, keycode, modifiers | v, root_window(display_));
  gdk_x11_display_error_trap_pop_ignored(display_);
}

Status X11Shortcuts::add(std::string_view text) {
  auto accelerator = Accelerator::parse(text);
  if (!accelerator)
    return AppError(ErrorCode::invalid_settings, "invalid");
  // An equal accelerator succeeds without a second grab, and the text given first stays the one in
  // grabs_.
  for (const Grab& existing : grabs_) {
    if (existing.accelerator == *accelerator)
      return ok_status();
  }
  if (!display_)
    return AppError(ErrorCode::invalid_settings, "taken");
  Display* dpy = xdisplay(display_);
  KeySym sym = XStringToKeysym(std::string(accelerator->keysym_name()).c_str());
  // Keycode 0 means the keyboard has no key for the symbol, so the shortcut cannot be typed and
  // counts as invalid.
  KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (keycode == 0)
    return AppError(ErrorCode::invalid_settings, "invalid");
  unsigned modifiers = 0;
  ModifierSet set = accelerator->modifiers();
  if (set.has(Modifier::super))
    modifiers |= super_mask_;
  if (set.has(Modifier::control))
    modifiers |= ControlMask;
  if (set.has(Modifier::alt))
    modifiers |= alt_mask_;
  if (set.has(Modifier::shift))
    modifiers |= ShiftMask;
  if (!grab(keycode, modifiers))
    return AppError(ErrorCode::invalid_settings, "taken");
  grabs_.push_back({std::string(text), *accelerator, keycode, modifiers});
  return ok_status();
}

Status X11Shortcuts::remove(std::string_view text) {
  auto accelerator = Accelerator::parse(text);
  if (!accelerator)
    return AppError(ErrorCode::invalid_settings, "invalid");
  auto it = std::find_if(grabs_.begin(), grabs_.end(),
                         [&](const Grab& g) { return g.accelerator == *accelerator; });
  // Removing an accelerator that was never added is not an error.
  if (it != grabs_.end()) {
    ungrab(it->keycode, it->modifiers);
    grabs_.erase(it);
  }
  return ok_status();
}

Status X11Shortcuts::remove_all() {
  for (const Grab& g : grabs_)
    ungrab(g.keycode, g.modifiers);
  grabs_.clear();
  return ok_status();
}

std::vector<std::string> X11Shortcuts::registered() const {
  std::vector<std::string> texts;
  for (const Grab& g : grabs_)
    texts.push_back(g.text);
  return texts;
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* gdk_xevent, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<X11Shortcuts*>(data);
  auto* event = static_cast<XEvent*>(gdk_xevent);
  if (event->type != KeyPress && event->type != KeyRelease)
    return GDK_FILTER_CONTINUE;
  int keycode = static_cast<int>(event->xkey.keycode);
  std::string text;
  bool pressed = event->type == KeyPress;
  if (pressed) {
    const unsigned relevant =
        ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    // The lock bits are masked out, so the state matches modifiers that were stored without them:
    // Ctrl+Alt with NumLock on Mod2 gives 0x4 | 0x8 | 0x10, which reduces to 0x0C.
    unsigned state = event->xkey.state & relevant & ~(LockMask | self->numlock_mask_);
    auto it = std::find_if(self->grabs_.begin(), self->grabs_.end(), [&](const Grab& g) {
      return g.keycode == keycode && g.modifiers == state;
    });
    if (it == self->grabs_.end())
      return GDK_FILTER_CONTINUE;
    // A key held down repeats its press: only the first one counts.
    if (self->pressed_keycode_ == keycode)
      return GDK_FILTER_REMOVE;
    self->pressed_keycode_ = keycode;
    // The release reports this saved text, so it names the same shortcut even if grabs_ changes
    // while the key is held.
    self->pressed_text_ = it->text;
    text = it->text;
  } else {
    // The modifiers may be up already when the key is released: the key alone decides.
    if (self->pressed_keycode_ != keycode)
      return GDK_FILTER_CONTINUE;
    self->pressed_keycode_.reset();
    text = std::move(self->pressed_text_);
  }
  try {
    if (self->handler_)
      self->handler_(text, pressed);
  } catch (...) {
    // The handler's failure stays with this key press.
  }
  // A grabbed key is taken out of GDK's handling, even when the handler threw.
  return GDK_FILTER_REMOVE;
}

}  // namespace velamark::gtk
