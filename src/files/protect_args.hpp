#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velamark {

// The file paths of a launch's arguments: the argument after every "--protect", in order.
// The executable's own argument takes part like any other.
std::vector<std::string> parse_protect_args(const std::vector<std::string>& args);

// The paths of a later launch made absolute with that launch's working directory, since the
// running program's own folder is another one. A path stays as given when it is absolute or
// when the directory is unknown (empty).
std::vector<std::string> resolve_launch_paths(std::vector<std::string> paths,
                                              const std::filesystem::path& cwd);

}  // namespace velamark
