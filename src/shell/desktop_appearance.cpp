/*
 * Turns what the desktop reports into what the pages use. desktop_prefers_dark picks light or dark
 * from GTK_THEME, the theme name, the dark-variant setting and the portal's scheme. interface_font
 * splits a Pango-style font name into a family and a pixel size. page_appearance_script writes
 * both onto the page's root element as attributes and CSS custom properties. The helpers are
 * private to these three functions and share no state.
 */
#include "shell/desktop_appearance.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/json.hpp"

namespace velamark {

namespace {

// Dark themes whose names do not say so.
constexpr std::array<std::string_view, 3> kDarkThemes = {"BlackMATE", "HighContrastInverse",
                                                         "ContrastHighInverse"};

// Only these two spellings count, so names ending in "-DARK" or in "dark" without a hyphen are not
// treated as dark.
bool ends_with_dark(std::string_view name) {
  return name.ends_with("-dark") || name.ends_with("-Dark");
}

bool is_dark_theme(std::string_view name) {
  if (ends_with_dark(name))
    return true;
  for (std::string_view known : kDarkThemes) {
    if (name == known)
      return true;
  }
  return false;
}

// Words of a font name that name a style or weight rather than a part of the family.
bool is_style_word(std::string_view word) {
  static constexpr std::array<std::string_view, 22> kWords = {
      "Thin",    "Ultra-Light", "Extra-Light", "Light",  "Semi-Light", "Demi-Light",
      "Book",    "Regular",     "Normal",      "Medium", "Semi-Bold",  "Demi-Bold",
      "Bold",    "Ultra-Bold",  "Extra-Bold",  "Heavy",  "Black",      "Italic",
      "Oblique", "Condensed",   "Expanded",    "Roman"};
  for (std::string_view known : kWords) {
    if (word == known)
      return true;
  }
  return false;
}

// Accepts a word only if the whole of it parses as a number above zero: "10" gives 10, while
// "10pt", "0", "-3" and an empty word give nothing, and the `!(value > 0)` test also turns NaN
// away.
std::optional<double> number_of(std::string_view word) {
  double value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !(value > 0))
    return std::nullopt;
  return value;
}

// A CSS string holding `text`.
std::string css_string(std::string_view text) {
  // Escapes quotes and backslashes and drops line breaks, so My "Font" becomes "My \"Font\"".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    if (c == '\n' || c == '\r')
      continue;
    quoted += c;
  }
  return quoted + "\"";
}

// Wraps the CSS string as a JSON string so it can stand in the script as a JavaScript literal.
std::string js_string(std::string_view text) {
  return to_compact_json(Json(std::string(text)));
}

}  // namespace

bool desktop_prefers_dark(const DesktopThemeFacts& facts) {
  const bool portal_dark = facts.portal_color_scheme == 1u;
  if (!facts.gtk_theme_env.empty()) {
    // "Name" or "Name:variant": given, GTK uses it and neither the theme setting nor the dark
    // variant setting; a variant named there is the process's own choice.
    std::string_view env = facts.gtk_theme_env;
    // The last colon splits off the variant, so "Adwaita:dark" is dark and "Adwaita:light" is
    // light even when the portal asks for dark; without a colon the portal can still make it dark.
    const auto colon = env.rfind(':');
    if (colon != std::string_view::npos)
      return env.substr(colon + 1) == "dark";
    return is_dark_theme(env) || portal_dark;
  }
  // Without GTK_THEME any one of the three is enough; a portal value of 0 or 2, or none, adds
  // nothing.
  return facts.prefer_dark_variant || is_dark_theme(facts.theme_name) || portal_dark;
}

InterfaceFont interface_font(std::string_view font_name, double dpi) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs of spaces give empty pieces, which are skipped.
  while (start < font_name.size()) {
    std::size_t end = font_name.find(' ', start);
    if (end == std::string_view::npos)
      end = font_name.size();
    if (end > start)
      words.push_back(font_name.substr(start, end - start));
    start = end + 1;
  }
  InterfaceFont font;
  if (!words.empty()) {
    std::string_view last = words.back();
    // "10" is points; "13px" is pixels already.
    if (last.ends_with("px")) {
      if (auto px = number_of(last.substr(0, last.size() - 2))) {
        font.size_px = *px;
        words.pop_back();
      }
    } else if (auto points = number_of(last)) {
      // Converts points to pixels at the display's DPI, using 96 when the DPI is not positive: at
      // 96 dpi "Cantarell Bold 11" gives 11*96/72 ≈ 14.67 px, and family "Cantarell" once "Bold"
      // is stripped.
      font.size_px = *points * (dpi > 0 ? dpi : 96.0) / 72.0;
      words.pop_back();
    }
  }
  // Strips style words only from the end, so a style word followed by another word stays in the
  // family.
  while (!words.empty() && is_style_word(words.back()))
    words.pop_back();
  for (std::string_view word : words) {
    if (!font.family.empty())
      font.family += ' ';
    font.family += word;
  }
  // A trailing comma ends the family list in Pango's own notation ("Sans, 10").
  while (!font.family.empty() && font.family.back() == ',')
    font.family.pop_back();
  return font;
}

std::string page_appearance_script(const PageAppearance& appearance) {
  const char* scheme = appearance.dark ? "dark" : "light";
  std::string script =
      "(function(){var r=document.documentElement;if(!r)return;"
      "r.setAttribute('data-desktop-scheme','" +
      std::string(scheme) + "');r.setAttribute('data-color-scheme','" + scheme + "');";
  // An empty family or a zero size removes the property, which lets the page fall back to its own
  // value.
  if (appearance.font_family.empty()) {
    script += "r.style.removeProperty('--desktop-font-family');";
  } else {
    script += "r.style.setProperty('--desktop-font-family'," +
              js_string(css_string(appearance.font_family)) + ");";
  }
  if (appearance.font_size_px > 0) {
    char size[32];
    // Two decimals, so 14.6667 becomes "14.67px".
    std::snprintf(size, sizeof size, "%.2fpx", appearance.font_size_px);
    script += "r.style.setProperty('--desktop-font-size','" + std::string(size) + "');";
  } else {
    script += "r.style.removeProperty('--desktop-font-size');";
  }
  return script + "})();";
}

}  // namespace velamark
