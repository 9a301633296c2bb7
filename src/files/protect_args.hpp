#pragma once

#include <string>
#include <vector>

namespace velamark {

// The file paths of a launch's arguments: the argument after every "--protect", in order.
// The executable's own argument takes part like any other.
std::vector<std::string> parse_protect_args(const std::vector<std::string>& args);

}  // namespace velamark
