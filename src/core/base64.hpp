#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velamark {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view data) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Strict canonical decoding: standard alphabet, exact padding, no white space, and the unused
// bits of the last symbol zero. Anything else is refused.
std::optional<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet without padding.
std::string base64url_encode(std::span<const std::uint8_t> data);

}  // namespace velamark
