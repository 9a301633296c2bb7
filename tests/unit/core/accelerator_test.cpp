/*
 * Tests `Accelerator::parse` on texts such as "Ctrl+Shift+P". Modifier names and their aliases are
 * matched without regard to case and folded into super, control, alt and shift. Exactly one key
 * must come last, normalised to upper-case letters, F1 to F24 or named keys. It also tests that
 * `same_accelerator` compares parsed forms, that `to_string` gives a canonical text that parses
 * back to the same value, that `keysym_name` gives the keysym spelling, and that Shift alone does
 * not count as a modifier.
 */
#include <gtest/gtest.h>

#include "core/accelerator.hpp"

namespace velamark {
namespace {

ModifierSet mods(std::initializer_list<Modifier> list) {
  ModifierSet set;
  for (auto m : list)
    set.add(m);
  return set;
}

TEST(Accelerator, ParsesModifiersAndKey) {
  struct Case {
    const char* text;
    ModifierSet modifiers;
    const char* key;
  };
  // CommandOrControl becomes super, not control, so listing Control as well sets both.
  const Case cases[] = {
      {"CommandOrControl+Control+Alt+P", mods({Modifier::super, Modifier::control, Modifier::alt}),
       "P"},
      {"CmdOrCtrl+Shift+s", mods({Modifier::super, Modifier::shift}), "S"},
      {"Command+Option+0", mods({Modifier::super, Modifier::alt}), "0"},
      {"cmd+9", mods({Modifier::super}), "9"},
      {"SUPER+meta+F1", mods({Modifier::super}), "F1"},
      {"Ctrl+f24", mods({Modifier::control}), "F24"},
      {"control+alt+,", mods({Modifier::control, Modifier::alt}), ","},
      {"Shift+Z", mods({Modifier::shift}), "Z"},
      {"A", mods({}), "A"},
      {"Alt+Return", mods({Modifier::alt}), "Enter"},
      {"Alt+esc", mods({Modifier::alt}), "Escape"},
  };
  // Key aliases are normalised: Return becomes Enter and esc becomes Escape.
  for (const auto& c : cases) {
    auto parsed = Accelerator::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->modifiers(), c.modifiers) << c.text;
    EXPECT_EQ(parsed->key_name(), c.key) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNotOneKeyAfterModifiers) {
  // Spaces are never trimmed and function keys outside F1–F24 are refused. Keys that are two
  // characters, non-ASCII or an incomplete UTF-8 byte are refused too, as are texts with only
  // modifiers or a modifier after the key.
  for (const char* text : {"", "+", "Ctrl+", "+P", "Ctrl++P", "Ctrl+Shift", "Shift", "P+Ctrl",
                           "Ctrl+P+Q", "Ctrl+F0", "Ctrl+F25", "Ctrl+F100", "Ctrl+AB", "Hyper+P",
                           "Ctrl + P", " Ctrl+P", "Ctrl+P ", "Ctrl+à", "Ctrl+\xC3"}) {
    EXPECT_FALSE(Accelerator::parse(text)) << '"' << text << '"';
  }
}

TEST(Accelerator, CommandOrControlIsTheSuperKeyOnLinux) {
  // Every spelling of the Command key is the same modifier; Control stays separate.
  const char* same[] = {"CommandOrControl+Control+Alt+P",
                        "CmdOrCtrl+Ctrl+Option+p",
                        "Command+Control+Alt+P",
                        "Cmd+Ctrl+Alt+P",
                        "Super+Control+Alt+P",
                        "Meta+Control+Alt+P",
                        "alt+control+super+p",
                        "Super+CommandOrControl+Control+Alt+P"};
  auto reference = Accelerator::parse(same[0]);
  ASSERT_TRUE(reference);
  // Repeating the super modifier under two names still gives one super.
  for (const char* text : same)
    EXPECT_TRUE(same_accelerator(same[0], text)) << text;

  EXPECT_FALSE(same_accelerator("CommandOrControl+P", "Control+P"));
  EXPECT_FALSE(same_accelerator("CommandOrControl+Shift+P", "CommandOrControl+P"));
  EXPECT_FALSE(same_accelerator("Ctrl+P", "Ctrl+R"));
  EXPECT_FALSE(same_accelerator("Ctrl+P", "nonsense"));
  // Two texts that both fail to parse are not the same accelerator.
  EXPECT_FALSE(same_accelerator("nonsense", "nonsense"));
}

TEST(Accelerator, CanonicalTextAndKeysymNames) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* keysym;
  };
  // Whatever the input order or aliases, the canonical text lists modifiers as Super, Control,
  // Alt, Shift. Keysym names differ from key names, for example a lower-case "p", "comma" for ","
  // and "Prior" for PageUp.
  const Case cases[] = {
      {"shift+alt+ctrl+cmdorctrl+p", "Super+Control+Alt+Shift+P", "p"},
      {"Ctrl+7", "Control+7", "7"},
      {"Option+f12", "Alt+F12", "F12"},
      {"Ctrl+,", "Control+,", "comma"},
      {"Ctrl+pageup", "Control+PageUp", "Prior"},
      {"Ctrl+space", "Control+Space", "space"},
  };
  for (const auto& c : cases) {
    auto parsed = Accelerator::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->to_string(), c.canonical);
    EXPECT_EQ(parsed->keysym_name(), c.keysym);
    // The canonical text must parse back to an equal accelerator.
    EXPECT_EQ(Accelerator::parse(parsed->to_string()), parsed) << c.canonical;
  }
}

TEST(Accelerator, ShiftAloneIsNotAModifierThatCounts) {
  // has_non_shift is false for Shift alone or for no modifiers, and true once any other modifier
  // is present.
  EXPECT_FALSE(Accelerator::parse("Shift+A")->modifiers().has_non_shift());
  EXPECT_FALSE(Accelerator::parse("A")->modifiers().has_non_shift());
  EXPECT_TRUE(Accelerator::parse("Shift+Alt+A")->modifiers().has_non_shift());
  EXPECT_TRUE(Accelerator::parse("Cmd+A")->modifiers().has_non_shift());
}

}  // namespace
}  // namespace velamark
