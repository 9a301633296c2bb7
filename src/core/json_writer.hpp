#pragma once

#include <string>
#include <string_view>

namespace velamark {

// Appends `text` as a JSON string literal: a quotation mark or backslash gets a backslash,
// backspace, form feed, line feed, carriage return and tab are written as \b \f \n \r \t, any
// other byte below 32 as \u00 and two lower-case hex digits, and every other byte unchanged.
// Used where the exact bytes of a file or reply are fixed, so they never depend on a library's
// choices.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velamark
