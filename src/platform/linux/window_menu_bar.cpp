#include "platform/linux/window_menu_bar.hpp"

#include <memory>
#include <vector>

#include "platform/linux/menu_keys.hpp"

namespace velamark::gtk {

namespace {

using ClickHandler = std::shared_ptr<std::function<void(const MenuBarClick&)>>;

// The click target of one menu item, freed with the item.
struct ItemClick {
  MenuBarClick click;
  ClickHandler handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) noexcept {
  auto* target = static_cast<ItemClick*>(data);
  try {
    (*target->handler)(target->click);
  } catch (...) {
    // A handler's failure stays with that click.
  }
}

void free_item_click(gpointer data, GClosure*) noexcept {
  delete static_cast<ItemClick*>(data);
}

// The keys of the standard items, as this desktop's programs have them. The page sees each key
// first (see PageWindow): the edit keys are mostly answered there, in a field or a selection.
bool standard_key_of(StandardMenuItem which, guint& key, GdkModifierType& modifiers) {
  modifiers = GDK_CONTROL_MASK;
  switch (which) {
    case StandardMenuItem::undo:
      key = GDK_KEY_z;
      return true;
    case StandardMenuItem::redo:
      key = GDK_KEY_z;
      modifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
      return true;
    case StandardMenuItem::cut:
      key = GDK_KEY_x;
      return true;
    case StandardMenuItem::copy:
      key = GDK_KEY_c;
      return true;
    case StandardMenuItem::paste:
      key = GDK_KEY_v;
      return true;
    case StandardMenuItem::select_all:
      key = GDK_KEY_a;
      return true;
    case StandardMenuItem::close_window:
      key = GDK_KEY_w;
      return true;
    case StandardMenuItem::quit:
      key = GDK_KEY_q;
      return true;
    default:
      return false;
  }
}

// The key goes in as the item's accelerator: the item shows it, and the window answers it by
// activating the item, so a key is drawn only where it works.
void add_key(GtkWidget* item, GtkAccelGroup* keys, guint key, GdkModifierType modifiers) {
  gtk_widget_add_accelerator(item, "activate", keys, key, modifiers, GTK_ACCEL_VISIBLE);
}

// The entries that this desktop shows: no item without a meaning here, no separator at either
// end or next to another.
std::vector<const MenuItem*> shown_entries(const MenuModel& model) {
  std::vector<const MenuItem*> shown;
  for (const MenuItem& entry : model) {
    if (entry.kind == MenuItem::Kind::standard && !has_linux_meaning(entry.standard))
      continue;
    if (entry.kind == MenuItem::Kind::separator &&
        (shown.empty() || shown.back()->kind == MenuItem::Kind::separator))
      continue;
    shown.push_back(&entry);
  }
  while (!shown.empty() && shown.back()->kind == MenuItem::Kind::separator)
    shown.pop_back();
  return shown;
}

void append_entries(GtkMenuShell* shell, GtkAccelGroup* keys, const MenuModel& model,
                    const ClickHandler& handler) {
  for (const MenuItem* entry : shown_entries(model)) {
    GtkWidget* item = nullptr;
    switch (entry->kind) {
      case MenuItem::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::submenu: {
        item = gtk_menu_item_new_with_label(entry->label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), keys);
        append_entries(GTK_MENU_SHELL(sub), keys, entry->children, handler);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
      case MenuItem::Kind::item: {
        item = gtk_menu_item_new_with_label(entry->label.c_str());
        guint key = 0;
        GdkModifierType modifiers{};
        if (gdk_key_of(entry->accelerator, key, modifiers, CommandKey::control))
          add_key(item, keys, key, modifiers);
        break;
      }
      case MenuItem::Kind::standard: {
        item = gtk_menu_item_new_with_label(entry->label.c_str());
        guint key = 0;
        GdkModifierType modifiers{};
        if (standard_key_of(entry->standard, key, modifiers))
          add_key(item, keys, key, modifiers);
        break;
      }
    }
    if (entry->kind == MenuItem::Kind::item || entry->kind == MenuItem::Kind::standard) {
      MenuBarClick click = *entry;
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new ItemClick{std::move(click), handler}, free_item_click,
                            GConnectFlags{});
    }
    gtk_widget_set_sensitive(item, entry->enabled);
    gtk_menu_shell_append(shell, item);
  }
}

void on_about_response(GtkDialog* dialog, gint, gpointer) noexcept {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

bool has_linux_meaning(StandardMenuItem which) {
  switch (which) {
    case StandardMenuItem::services:
    case StandardMenuItem::hide:
    case StandardMenuItem::hide_others:
    case StandardMenuItem::show_all:
      return false;
    default:
      return true;
  }
}

GtkWidget* build_window_menu_bar(const MenuModel& model, GtkAccelGroup* keys,
                                 std::function<void(const MenuBarClick&)> on_click) {
  auto handler = std::make_shared<std::function<void(const MenuBarClick&)>>(std::move(on_click));
  GtkWidget* bar = gtk_menu_bar_new();
  append_entries(GTK_MENU_SHELL(bar), keys, model, handler);
  gtk_widget_show_all(bar);
  return bar;
}

void show_about_panel(GtkWindow* parent, const MenuItem& about, const std::string& version) {
  // One panel at a time: a second click brings the open one forward.
  static GtkWidget* open_panel = nullptr;
  if (open_panel) {
    gtk_window_present(GTK_WINDOW(open_panel));
    return;
  }
  GtkWidget* panel = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(panel);
  gtk_about_dialog_set_program_name(dialog, about.about_name.c_str());
  if (!version.empty())
    gtk_about_dialog_set_version(dialog, version.c_str());
  if (!about.about_notice.empty())
    gtk_about_dialog_set_comments(dialog, about.about_notice.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(panel), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(panel), TRUE);
  g_signal_connect(panel, "response", G_CALLBACK(on_about_response), nullptr);
  open_panel = panel;
  g_object_add_weak_pointer(G_OBJECT(panel), reinterpret_cast<gpointer*>(&open_panel));
  gtk_widget_show(panel);
}

}  // namespace velamark::gtk
