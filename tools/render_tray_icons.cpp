// Draws the tray icon's pictures (src/activity/tray_artwork.hpp) at build time and writes them
// as C++ initialisers of {name, bytes} pairs, so that the program carries them ready-made and
// only writes them out at start. Run by the build: render_tray_icons OUTPUT.inc
#include <cstdio>
#include <fstream>
#include <string>

#include "activity/tray_artwork.hpp"

namespace {

// A string literal of any bytes: printable ASCII as it is, the rest as three-digit octal
// escapes (which, unlike hex escapes, never swallow the character after them).
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Made by tools/render_tray_icons.cpp at build time.\n";
  for (const velamark::TrayIconFile& file : velamark::render_tray_icon_files()) {
    out << "{" << literal(file.name) << ", std::string_view(" << literal(file.bytes) << ", "
        << file.bytes.size() << ")},\n";
  }
  out.close();
  return out ? 0 : 1;
}
