/*
 * Collects the value after each "--protect" in a launch's arguments and makes relative ones
 * absolute against that launch's working directory.
 */
#include "files/protect_args.hpp"

namespace velamark {

std::vector<std::string> parse_protect_args(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  // The bound i + 1 < size ignores a trailing "--protect" with no value: {"app", "--protect", "a",
  // "--protect"} gives {"a"}.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--protect")
      paths.push_back(args[i + 1]);
  }
  return paths;
}

std::vector<std::string> resolve_launch_paths(std::vector<std::string> paths,
                                              const std::filesystem::path& cwd) {
  if (cwd.empty())
    return paths;
  for (std::string& path : paths) {
    // An empty path is left empty rather than turned into the directory itself.
    if (!path.empty() && std::filesystem::path(path).is_relative())
      path = (cwd / path).string();
  }
  return paths;
}

}  // namespace velamark
