#include "files/protect_args.hpp"

namespace velamark {

std::vector<std::string> parse_protect_args(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--protect")
      paths.push_back(args[i + 1]);
  }
  return paths;
}

}  // namespace velamark
