#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velamark {

// What the desktop says about how programs should look, as its toolkit sees it.
struct DesktopThemeFacts {
  std::string gtk_theme_env;         // GTK_THEME, which wins over the theme setting when given
  std::string theme_name;            // the theme setting (XSETTINGS Net/ThemeName, settings.ini)
  bool prefer_dark_variant = false;  // the setting that asks for the theme's dark variant
  // The desktop portal's colour scheme: 0 no preference, 1 dark, 2 light; none without portal.
  std::optional<unsigned> portal_color_scheme;
};

// Whether the pages should be dark: the theme GTK uses is a dark one or its dark variant (what
// the windows' own menu bars show), or the portal asks for dark; a variant that GTK_THEME names
// decides alone.
bool desktop_prefers_dark(const DesktopThemeFacts& facts);

// The desktop's look as the pages take it: light or dark, and the interface font.
struct PageAppearance {
  bool dark = false;
  std::string font_family;  // empty: the pages' own
  double font_size_px = 0;  // 0: the pages' own
  friend bool operator==(const PageAppearance&, const PageAppearance&) = default;
};

// The interface font named like "DejaVu Sans 10" or "Cantarell Bold 11" (family, optional
// style words, size in points), with the display's resolution in dots per inch. The style
// words are left to the family's regular face; a name without a size gives no size.
struct InterfaceFont {
  std::string family;
  double size_px = 0;
};
InterfaceFont interface_font(std::string_view font_name, double dpi);

// The script that puts the appearance on a page's root element, before its own script runs
// and again when the appearance changes.
std::string page_appearance_script(const PageAppearance& appearance);

}  // namespace velamark
