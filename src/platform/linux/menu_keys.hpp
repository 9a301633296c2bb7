#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/shell_types.hpp"

namespace velamark::gtk {

// The keys of a menu bar's own items (those with an id and an accelerator), for the windows to
// answer while they have the focus: there is no menu bar on this desktop to carry them. A key
// calls `on_key` with the item's id. Returns a new group (the caller owns the reference).
GtkAccelGroup* build_menu_bar_keys(const MenuModel& menu,
                                   std::function<void(const std::string& item_id)> on_key);

// The GDK key and modifiers of an accelerator text, or false when it does not parse.
bool gdk_key_of(const std::string& accelerator, guint& key, GdkModifierType& modifiers);

}  // namespace velamark::gtk
