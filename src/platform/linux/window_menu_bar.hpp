#pragma once

#include <gtk/gtk.h>
#include <functional>
#include <string>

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
// leave doubled left out. Every key an item shows is its accelerator in `keys`, the window's
// group (the Command of an accelerator is Ctrl here); destroying the bar takes them out again.
// Returns a floating widget.
GtkWidget* build_window_menu_bar(const MenuModel& model, GtkAccelGroup* keys,
                                 std::function<void(const MenuBarClick&)> on_click);

// The about panel of the standard about item, for `parent`: the application's name, notice line
// and version (no bundle here to supply the version); the icon is the program's default window
// icon.
void show_about_panel(GtkWindow* parent, const MenuItem& about, const std::string& version);

}  // namespace velamark::gtk
