#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace velamark {

// Key order matters wherever JSON leaves the program, so every document is an ordered_json.
using Json = nlohmann::ordered_json;

// How an integer written without fraction or exponent, but beyond the 64-bit range, is read.
enum class LargeIntegers {
  as_float,  // as a floating-point number, like any number that has no exact integer form
  saturate,  // a non-negative one as 18,446,744,073,709,551,615, for readers that saturate counts
};

// Parses `text` as one JSON document in one linear pass. Unlike nlohmann's own parser, an
// object that names the same key twice is rejected rather than resolved silently; nothing is
// thrown, and no step recurses, whatever the nesting depth. On failure the error carries `code`
// with detail `detail`.
Result<Json> parse_json_strict(std::string_view text, ErrorCode code = ErrorCode::invalid_response,
                               std::string_view detail = "malformed_json",
                               LargeIntegers large_integers = LargeIntegers::as_float);

// Parses without the repeated-key rule; syntax errors only.
bool parse_json_lenient(std::string_view text, Json& out);

// Compact serialisation (no blanks), with the standard escapes and UTF-8 kept as is.
std::string to_compact_json(const Json& value);

}  // namespace velamark
