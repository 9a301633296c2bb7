#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"

namespace velamark {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
inline Sha256Digest sha256(std::string_view data) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Fills `out` from the system's random source. A machine without one cannot run the program
// safely, so a failure stops the process.
void fill_random(std::span<std::uint8_t> out);

// `length` random bytes, base64url without padding.
std::string random_token(std::size_t length);

// A version 4 UUID in canonical lower-case form (36 characters).
std::string uuid_v4();

// Compares in time independent of where the texts differ (lengths are not secret).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace velamark
