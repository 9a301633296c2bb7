#include "platform/linux/menu_keys.hpp"

#include "core/accelerator.hpp"

namespace velamark::gtk {

namespace {

struct KeyTarget {
  std::string id;
  std::function<void(const std::string&)> on_key;
};

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) noexcept {
  auto* target = static_cast<KeyTarget*>(data);
  try {
    target->on_key(target->id);
  } catch (...) {
  }
  return TRUE;
}

void free_target(gpointer data, GClosure*) noexcept {
  delete static_cast<KeyTarget*>(data);
}

void connect_items(GtkAccelGroup* group, const MenuModel& menu,
                   const std::function<void(const std::string&)>& on_key) {
  for (const MenuItem& item : menu) {
    if (item.kind == MenuItem::Kind::submenu) {
      connect_items(group, item.children, on_key);
      continue;
    }
    guint key = 0;
    GdkModifierType modifiers{};
    if (item.kind != MenuItem::Kind::item || item.id.empty() ||
        !gdk_key_of(item.accelerator, key, modifiers))
      continue;
    GClosure* closure =
        g_cclosure_new(G_CALLBACK(on_accel), new KeyTarget{item.id, on_key}, free_target);
    gtk_accel_group_connect(group, key, modifiers, GtkAccelFlags{}, closure);
  }
}

}  // namespace

bool gdk_key_of(const std::string& accelerator, guint& key, GdkModifierType& modifiers) {
  auto parsed = Accelerator::parse(accelerator);
  if (!parsed)
    return false;
  key = gdk_keyval_from_name(std::string(parsed->keysym_name()).c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0)
    return false;
  unsigned mask = 0;
  ModifierSet set = parsed->modifiers();
  if (set.has(Modifier::super))
    mask |= GDK_SUPER_MASK;
  if (set.has(Modifier::control))
    mask |= GDK_CONTROL_MASK;
  if (set.has(Modifier::alt))
    mask |= GDK_MOD1_MASK;
  if (set.has(Modifier::shift))
    mask |= GDK_SHIFT_MASK;
  modifiers = static_cast<GdkModifierType>(mask);
  return true;
}

GtkAccelGroup* build_menu_bar_keys(const MenuModel& menu,
                                   std::function<void(const std::string& item_id)> on_key) {
  GtkAccelGroup* group = gtk_accel_group_new();
  connect_items(group, menu, on_key);
  return group;
}

}  // namespace velamark::gtk
