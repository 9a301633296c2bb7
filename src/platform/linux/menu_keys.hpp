#pragma once

#include <string>

#include <gtk/gtk.h>

namespace velamark::gtk {

// The key that an accelerator's Command stands for. The global shortcuts (and the tray menu
// that shows them) keep it on Super, out of the way of every program's own keys; inside the
// application's windows it is Ctrl, as in every other program of this desktop.
enum class CommandKey { super, control };

// The GDK key and modifiers of an accelerator text, or false when it does not parse.
bool gdk_key_of(const std::string& accelerator, guint& key, GdkModifierType& modifiers,
                CommandKey command = CommandKey::super);

}  // namespace velamark::gtk
