/*
 * Turns an accelerator's text into a GDK key value and modifier mask, with its Command modifier
 * standing for Super or Ctrl as the caller asks.
 */
#include "platform/linux/menu_keys.hpp"

#include "core/accelerator.hpp"

namespace velamark::gtk {

bool gdk_key_of(const std::string& accelerator, guint& key, GdkModifierType& modifiers,
                CommandKey command) {
  auto parsed = Accelerator::parse(accelerator);
  if (!parsed)
    return false;
  key = gdk_keyval_from_name(std::string(parsed->keysym_name()).c_str());
  // An unknown key name yields VoidSymbol or 0; either leaves the outputs unusable.
  if (key == GDK_KEY_VoidSymbol || key == 0)
    return false;
  unsigned mask = 0;
  ModifierSet set = parsed->modifiers();
  // With CommandKey::control, Command and Control merge: Command+Control+K sets only
  // GDK_CONTROL_MASK.
  if (set.has(Modifier::super))
    mask |= command == CommandKey::super ? GDK_SUPER_MASK : GDK_CONTROL_MASK;
  if (set.has(Modifier::control))
    mask |= GDK_CONTROL_MASK;
  if (set.has(Modifier::alt))
    mask |= GDK_MOD1_MASK;
  if (set.has(Modifier::shift))
    mask |= GDK_SHIFT_MASK;
  modifiers = static_cast<GdkModifierType>(mask);
  return true;
}

}  // namespace velamark::gtk
