#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velamark {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement for each maximal
// ill-formed subpart (the Unicode recommended practice).
std::string utf8_lossy(std::string_view text);

// The number of Unicode scalar values in well-formed UTF-8 `text`.
std::size_t utf8_scalar_count(std::string_view text);

}  // namespace velamark
