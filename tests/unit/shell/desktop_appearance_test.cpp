/*
 * Checks how desktop theme facts decide dark mode, how a desktop font name and DPI become a CSS
 * family and pixel size, and that page_appearance_script writes both onto the page root. By the
 * case names, a fact set holds the GTK_THEME value, the theme name, a prefer-dark flag and an
 * optional portal colour-scheme number.
 */
#include "shell/desktop_appearance.hpp"

#include <gtest/gtest.h>

namespace velamark {
namespace {

TEST(DesktopAppearance, DarkWhenTheThemeOrThePortalSaysSo) {
  struct Case {
    const char* name;
    DesktopThemeFacts facts;
    bool dark;
  };
  // When GTK_THEME is set, it decides alone through a :dark or :light variant or a -dark name.
  // Without a variant, the portal's 1 can still make it dark. Otherwise the result is dark on a
  // -dark or -Dark suffix, a known dark name, the prefer-dark flag, or portal value 1. Portal 2
  // does not undo a dark theme name.
  const Case cases[] = {
      {"nothing set", {}, false},
      {"light theme", {"", "Greybird", false, std::nullopt}, false},
      {"-dark", {"", "Greybird-dark", false, std::nullopt}, true},
      {"-Dark", {"", "Arc-Dark", false, std::nullopt}, true},
      {"dark in the middle is no dark theme", {"", "Darkish-Light", false, std::nullopt}, false},
      {"known dark theme", {"", "BlackMATE", false, std::nullopt}, true},
      {"dark variant asked for", {"", "Adwaita", true, std::nullopt}, true},
      {"GTK_THEME variant", {"Adwaita:dark", "Adwaita", false, std::nullopt}, true},
      {"GTK_THEME light variant", {"Adwaita:light", "Adwaita-dark", true, 1u}, false},
      {"GTK_THEME wins over the settings", {"Adwaita", "Adwaita-dark", true, std::nullopt}, false},
      {"GTK_THEME dark name", {"Adwaita-dark", "Adwaita", false, std::nullopt}, true},
      {"GTK_THEME without variant, portal dark", {"Adwaita", "Adwaita", false, 1u}, true},
      {"portal prefers dark", {"", "Adwaita", false, 1u}, true},
      {"portal without preference", {"", "Adwaita", false, 0u}, false},
      {"portal light, dark theme", {"", "Adwaita-dark", false, 2u}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_prefers_dark(c.facts), c.dark) << c.name;
}

TEST(DesktopAppearance, InterfaceFontFromItsName) {
  struct Case {
    const char* name;
    double dpi;
    const char* family;
    double px;
  };
  // Point sizes become pixels as points times dpi over 72, so 10 at 96 gives 13.333 and 11 at 120
  // gives 18.333. Style words and a trailing comma are dropped, a px size is kept as is, and no
  // size gives 0.
  const Case cases[] = {
      {"DejaVu Sans 10", 96, "DejaVu Sans", 13.333},
      {"Cantarell 11", 96, "Cantarell", 14.667},
      {"Noto Sans Bold Italic 9", 96, "Noto Sans", 12.0},
      {"Ubuntu 11", 120, "Ubuntu", 18.333},
      {"Sans, 10", 96, "Sans", 13.333},
      {"Liberation Sans 14px", 96, "Liberation Sans", 14.0},
      {"Monospace", 96, "Monospace", 0},
      {"", 96, "", 0},
  };
  for (const Case& c : cases) {
    const InterfaceFont font = interface_font(c.name, c.dpi);
    EXPECT_EQ(font.family, c.family) << c.name;
    EXPECT_NEAR(font.size_px, c.px, 0.01) << c.name;
  }
}

TEST(DesktopAppearance, ScriptSetsTheSchemeAndFontOnTheRoot) {
  const std::string dark = page_appearance_script({true, "DejaVu Sans", 13.333});
  EXPECT_NE(dark.find("setAttribute('data-desktop-scheme','dark')"), std::string::npos) << dark;
  EXPECT_NE(dark.find("setAttribute('data-color-scheme','dark')"), std::string::npos) << dark;
  EXPECT_NE(dark.find(R"(setProperty('--desktop-font-family',"\"DejaVu Sans\""))"),
            std::string::npos)
      << dark;
  // The size is written with two decimals, so 13.333 becomes 13.33px.
  EXPECT_NE(dark.find("setProperty('--desktop-font-size','13.33px')"), std::string::npos) << dark;

  // A family name cannot break out of its string; nothing named leaves the pages' own.
  const std::string odd = page_appearance_script({false, R"(A"');alert(1)//)", 0});
  // The family becomes a CSS string inside a double-quoted script string. Its inner double quote
  // is escaped at both levels, so the single quote and parenthesis stay inside the literal.
  EXPECT_NE(odd.find(R"("\"A\\\"');alert(1)//\"")"), std::string::npos) << odd;
  const std::string plain = page_appearance_script({});
  EXPECT_NE(plain.find("'data-desktop-scheme','light'"), std::string::npos);
  // Empty appearance facts remove both font properties instead of setting them.
  EXPECT_NE(plain.find("removeProperty('--desktop-font-family')"), std::string::npos);
  EXPECT_NE(plain.find("removeProperty('--desktop-font-size')"), std::string::npos);
}

}  // namespace
}  // namespace velamark
