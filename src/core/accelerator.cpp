/*
 * Parses shortcut text into a modifier set and a key, and turns it back into canonical text.
 * Modifier tokens are matched case-insensitively against a fixed list of names. The last token is
 * matched against a key table that is built on first use, after an alias is rewritten to its
 * canonical name. An accelerator stores its key as a position in that table, so key_name and
 * keysym_name read the same entry, and the table's order must not change.
 */
#include "core/accelerator.hpp"

#include <vector>

namespace velamark {

namespace {

struct KeyInfo {
  std::string name;    // canonical, also the accepted spelling (any case)
  std::string keysym;  // X11 keysym name
};

struct NamedKey {
  const char* name;
  const char* keysym;
};

// Punctuation and named keys, then their accepted alternative spellings.
constexpr NamedKey kNamedKeys[] = {
    {",", "comma"},       {".", "period"},      {"/", "slash"},        {";", "semicolon"},
    {"'", "apostrophe"},  {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"},
    {"-", "minus"},       {"=", "equal"},       {"`", "grave"},        {"Space", "space"},
    {"Tab", "Tab"},       {"Enter", "Return"},  {"Escape", "Escape"},  {"Backspace", "BackSpace"},
    {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},      {"End", "End"},
    {"PageUp", "Prior"},  {"PageDown", "Next"}, {"Up", "Up"},          {"Down", "Down"},
    {"Left", "Left"},     {"Right", "Right"},
};

// Spellings accepted in place of a canonical key name; to_string never produces them.
struct Alias {
  const char* alias;
  const char* name;
};
constexpr Alias kKeyAliases[] = {{"Return", "Enter"}, {"Esc", "Escape"}};

const std::vector<KeyInfo>& key_table() {
  // Built once, in this order: A-Z with lowercase keysyms, 0-9, F1 to F24, then the named keys.
  // That is 26 + 10 + 24 + 26 = 86 entries, so every index fits the uint8_t key.
  static const std::vector<KeyInfo> table = [] {
    std::vector<KeyInfo> keys;
    for (char c = 'A'; c <= 'Z'; ++c)
      keys.push_back({std::string(1, c), std::string(1, static_cast<char>(c - 'A' + 'a'))});
    for (char c = '0'; c <= '9'; ++c)
      keys.push_back({std::string(1, c), std::string(1, c)});
    for (int n = 1; n <= 24; ++n)
      keys.push_back({"F" + std::to_string(n), "F" + std::to_string(n)});
    for (const auto& key : kNamedKeys)
      keys.push_back({key.name, key.keysym});
    return keys;
  }();
  return table;
}

// Only ASCII letters are folded; every other byte is compared as it is.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  }
  return true;
}

std::optional<Modifier> modifier_named(std::string_view token) {
  struct Named {
    const char* name;
    Modifier modifier;
  };
  static constexpr Named kModifiers[] = {
      {"CommandOrControl", Modifier::super},
      {"CmdOrCtrl", Modifier::super},
      {"Command", Modifier::super},
      {"Cmd", Modifier::super},
      {"Super", Modifier::super},
      {"Meta", Modifier::super},
      {"Control", Modifier::control},
      {"Ctrl", Modifier::control},
      {"Alt", Modifier::alt},
      {"Option", Modifier::alt},
      {"Shift", Modifier::shift},
  };
  for (const auto& named : kModifiers) {
    if (equals_ignoring_case(token, named.name))
      return named.modifier;
  }
  return std::nullopt;
}

// An alias is swapped for its canonical name first, so "Esc" and "escape" both find the Escape
// entry. The result is that entry's position in the key table.
std::optional<std::uint8_t> key_named(std::string_view token) {
  for (const auto& alias : kKeyAliases) {
    if (equals_ignoring_case(token, alias.alias)) {
      token = alias.name;
      break;
    }
  }
  const auto& keys = key_table();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (equals_ignoring_case(token, keys[i].name))
      return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// Splits the text on '+': every token before the last must be a modifier and the last must be a
// key. An empty token, as in "Ctrl++", a trailing "+" or empty text, gives none. A repeated
// modifier only sets the same bit again, and a key with no modifiers parses.
std::optional<Accelerator> Accelerator::parse(std::string_view text) {
  ModifierSet modifiers;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view token =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (token.empty())
      return std::nullopt;
    if (plus == std::string_view::npos) {
      auto key = key_named(token);
      if (!key)
        return std::nullopt;
      return Accelerator(modifiers, *key);
    }
    auto modifier = modifier_named(token);
    if (!modifier)
      return std::nullopt;
    modifiers.add(*modifier);
    start = plus + 1;
  }
}

std::string_view Accelerator::key_name() const {
  return key_table()[key_].name;
}

std::string_view Accelerator::keysym_name() const {
  return key_table()[key_].keysym;
}

// For example, "cmdorctrl+shift+p" parses to super and shift with key P and prints as
// "Super+Shift+P".
std::string Accelerator::to_string() const {
  static constexpr std::pair<Modifier, const char*> kOrder[] = {{Modifier::super, "Super"},
                                                                {Modifier::control, "Control"},
                                                                {Modifier::alt, "Alt"},
                                                                {Modifier::shift, "Shift"}};
  std::string text;
  for (const auto& [modifier, name] : kOrder) {
    if (modifiers_.has(modifier)) {
      text += name;
      text += '+';
    }
  }
  text += key_name();
  return text;
}

// A text that does not parse is never equal to anything, not even to itself.
bool same_accelerator(std::string_view a, std::string_view b) {
  auto first = Accelerator::parse(a);
  auto second = Accelerator::parse(b);
  return first && second && *first == *second;
}

}  // namespace velamark
