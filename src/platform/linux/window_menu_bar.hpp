#pragma once

#include <gtk/gtk.h>
#include <functional>

#include "shell/shell_types.hpp"

namespace velamark::gtk {

// A click in a window's menu bar: the clicked entry, an item of the application (its id) or a
// standard item (which may carry an id too: the quit item, which the application ends through
// its own menu handlers).
using MenuBarClick = MenuItem;

// Whether a standard item does something on this desktop. The Services submenu and hiding or
// showing applications exist on macOS only: those items are left out of the windows' menu bars.
bool has_linux_meaning(StandardMenuItem which);

// The application's menu bar inside one of its windows (this desktop has no menu bar of its
// own): a GtkMenuBar built from the model, items without a Linux meaning and the separators they
// leave doubled left out. The edit items show the keys the page answers itself; the keys of the
// application's items are the window's accelerator group's. Returns a floating widget.
GtkWidget* build_window_menu_bar(const MenuModel& model,
                                 std::function<void(const MenuBarClick&)> on_click);

// The about panel of the standard about item, for `parent`: the application's name and notice
// line; everything else comes from the program (its default window icon).
void show_about_panel(GtkWindow* parent, const MenuItem& about);

}  // namespace velamark::gtk
