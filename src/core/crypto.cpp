/*
 * Builds SHA-256 hashing on OpenSSL and random bytes on getentropy. On those it builds URL-safe
 * random tokens, version 4 UUIDs, and a comparison that visits every byte of equal-length texts.
 */
#include "core/crypto.hpp"

#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velamark {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

void fill_random(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes a call.
  std::size_t done = 0;
  while (done < out.size()) {
    // A 600-byte request is served as 256, 256 and 88.
    std::size_t chunk = std::min<std::size_t>(256, out.size() - done);
    if (getentropy(out.data() + done, chunk) != 0) {
      std::fputs("OS CSPRNG unavailable\n", stderr);
      std::abort();
    }
    done += chunk;
  }
}

std::string random_token(std::size_t length) {
  Bytes bytes(length);
  fill_random(bytes);
  // 16 random bytes give 22 characters, since this encoder adds no padding.
  return base64url_encode(bytes);
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b);
  // The top nibble of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10 (the
  // variant), which leaves 122 random bits.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  // Every difference is ORed in without an early exit, so each byte is read.
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace velamark
