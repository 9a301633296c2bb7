#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velamark {

// The four modifier keys a shortcut can hold. On Linux the Mac's Command key is the Super key,
// so "CommandOrControl", "Command", "Super" and "Meta" all name `super`.
enum class Modifier : std::uint8_t {
  super = 1 << 0,
  control = 1 << 1,
  alt = 1 << 2,
  shift = 1 << 3,
};

// A set of modifiers. The bits are stable, so the X11 layer can map them to its own masks.
class ModifierSet {
 public:
  constexpr ModifierSet() = default;
  constexpr bool has(Modifier m) const { return (bits_ & static_cast<std::uint8_t>(m)) != 0; }
  constexpr void add(Modifier m) { bits_ |= static_cast<std::uint8_t>(m); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint8_t bits() const { return bits_; }
  // True when the set holds something other than Shift: Shift alone does not make a shortcut
  // that stays out of the way of ordinary typing.
  constexpr bool has_non_shift() const {
    return (bits_ & ~static_cast<std::uint8_t>(Modifier::shift)) != 0;
  }

  friend constexpr bool operator==(ModifierSet, ModifierSet) = default;

 private:
  std::uint8_t bits_ = 0;
};

// A parsed accelerator: a set of modifiers and one key. Two texts that name the same
// combination ("CmdOrCtrl+Shift+p", "Super+Shift+P") give equal values.
//
// Grammar: tokens joined by "+", without blanks; every token but the last is a modifier, the
// last is the key. Names are case-insensitive. Modifiers: CommandOrControl, CmdOrCtrl,
// Command, Cmd, Super, Meta (the Super key); Control, Ctrl; Alt, Option; Shift. Keys: A-Z,
// 0-9, F1-F24, the punctuation keys , . / ; ' [ ] \ - = ` and Space, Tab, Enter (Return),
// Escape (Esc), Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right.
class Accelerator {
 public:
  static std::optional<Accelerator> parse(std::string_view text);

  ModifierSet modifiers() const { return modifiers_; }
  // The key's canonical name: "P", "7", "F12", ",", "Space".
  std::string_view key_name() const;
  // The X11 keysym name of the key ("p", "7", "F12", "comma", "space"), for XStringToKeysym.
  std::string_view keysym_name() const;
  // Canonical text: the modifiers in the order Super, Control, Alt, Shift, then the key, all
  // joined with "+". Parsing it gives an equal value.
  std::string to_string() const;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;

 private:
  Accelerator(ModifierSet modifiers, std::uint8_t key) : modifiers_(modifiers), key_(key) {}

  ModifierSet modifiers_;
  std::uint8_t key_ = 0;  // index into the key table
};

// True when both texts parse and name the same combination.
bool same_accelerator(std::string_view a, std::string_view b);

}  // namespace velamark
