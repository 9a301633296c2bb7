/*
 * Encodes bytes as base64 in the standard alphabet with padding or the URL-safe alphabet without
 * it, and decodes only canonical standard-alphabet text. Both encoders share one routine that
 * packs each three bytes into 24 bits and emits four 6-bit symbols. The decoder looks each
 * character up in a table built at compile time, where -1 marks a character outside the alphabet.
 */
#include "core/base64.hpp"

#include <array>

namespace velamark {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  // Room for the padded length: 5 bytes give (5+2)/3*4 = 8 characters, and unpadded output is
  // never longer.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Bytes 77, 97, 110 give n = 0x4D616E, whose four 6-bit groups are 19, 22, 5 and 46.
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    // One leftover byte is 8 bits, so it yields two symbols; the second holds 2 data bits and four
    // zero bits.
    std::uint32_t n = data[i] << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad)
      out.append("==");
  } else if (rest == 2) {
    // Two leftover bytes are 16 bits in three symbols, the last ending in two zero bits.
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad)
      out.push_back('=');
  }
  return out;
}

// Only the standard alphabet is filled in, so '-', '_', '=' and every other byte map to -1.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& v : table)
    v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kStandard[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  return encode(data, kStandard, true);
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
  return encode(data, kUrl, false);
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // Unpadded or wrapped text fails this length check; empty text passes and yields no bytes.
  if (text.size() % 4 != 0)
    return std::nullopt;
  // Padding is "=" or "==" at the very end; an "=" anywhere else is refused below.
  std::size_t padding = 0;
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with('='))
    padding = 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // An '=' is taken only in the last group's padding slots (k of 2 and 3 when padding is 2).
      // An '=' anywhere else, as in "A===", falls through to kDecode and is refused.
      if (c == '=' && last && k >= 4 - static_cast<int>(padding)) {
        v[k] = 0;
        continue;
      }
      v[k] = kDecode[c];
      if (v[k] < 0)
        return std::nullopt;
    }
    // Four 6-bit values rebuild the 24 bits, which are emitted high byte first.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (last && padding == 2) {
      // With two '=' only the first byte is real, so the low 16 bits must be zero. "QQ==" gives
      // 0x410000 and is accepted; "QR==" leaves 0x1000 set and is refused.
      if ((n & 0xFFFF) != 0)
        return std::nullopt;  // non-canonical trailing bits
      break;
    }
    out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
    if (last && padding == 1) {
      // With one '=' two bytes are real, and the third symbol's low two bits must be zero.
      if ((n & 0xFF) != 0)
        return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  }
  return out;
}

}  // namespace velamark
