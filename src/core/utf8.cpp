/*
 * Validates and repairs UTF-8 by walking the text with sequence_length, which checks one sequence
 * against its lead byte's ranges and, on failure, reports the valid prefix that utf8_lossy
 * replaces.
 */
#include "core/utf8.hpp"

namespace velamark {

namespace {

// Length of the well-formed sequence starting at `pos`, or 0 with `valid_prefix` set to the
// number of bytes that form the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& valid_prefix) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  valid_prefix = 1;
  if (lead < 0x80)
    return 1;
  std::size_t need;
  // Only the first continuation byte gets narrowed bounds: E0 needs A0–BF (no overlong form), ED
  // 80–9F (no surrogate), F0 90–BF, and F4 80–8F (nothing past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0)
      lo = 0xA0;
    if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0)
      lo = 0x90;
    if (lead == 0xF4)
      hi = 0x8F;
  } else {
    // C0, C1, F5–FF and stray continuation bytes 80–BF fail here with a prefix of 1.
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (pos + k >= s.size())
      return 0;
    unsigned char c = byte(pos + k);
    unsigned char min = k == 1 ? lo : 0x80;
    unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max)
      return 0;
    valid_prefix = k + 1;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0, prefix = 0;
  while (pos < text.size()) {
    std::size_t len = sequence_length(text, pos, prefix);
    if (len == 0)
      return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0, prefix = 0;
  while (pos < text.size()) {
    std::size_t len = sequence_length(text, pos, prefix);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // For E2 82 at the end of the text the prefix is 2, so both bytes become a single U+FFFD.
      pos += prefix;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Counts every byte that is not a continuation byte; this equals the scalar count only for
    // well-formed text.
    if ((c & 0xC0) != 0x80)
      ++count;
  }
  return count;
}

}  // namespace velamark
