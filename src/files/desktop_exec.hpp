#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velamark {

// One argument of a desktop entry's Exec line, as it is written in the file: quoted when it
// holds anything but letters, digits and "/._+-" (inside the quotes '"', '`', '$' and '\' take
// a backslash), every '%' doubled so that it is not read as a field code, and then every
// backslash doubled by the entry's escape rule for string values. Nothing for a text that an
// entry cannot hold: one that is not UTF-8 or holds a control character (a line break would end
// the line).
std::optional<std::string> desktop_exec_argument(std::string_view text);

}  // namespace velamark
