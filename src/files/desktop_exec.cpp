/*
 * Writes one desktop-entry Exec argument. It is returned bare when every byte is plain, and
 * otherwise quoted and escaped byte by byte.
 */
#include "files/desktop_exec.hpp"

#include "core/utf8.hpp"

namespace velamark {

namespace {

bool is_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c >= 0x80;
}

}  // namespace

std::optional<std::string> desktop_exec_argument(std::string_view text) {
  if (!is_valid_utf8(text))
    return std::nullopt;
  // Empty text is not plain, so it comes out as an empty quoted pair.
  bool plain = !text.empty();
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      return std::nullopt;
    plain = plain && is_plain(c);
  }
  if (plain)
    return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";  // the quoting backslash, doubled by the string rule
        out += c;
        break;
      case '\\':
        // A backslash needs one quoting backslash, and the string rule doubles both, giving four
        // in all.
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace velamark
