/*
 * Maps each action to its name and back through one table whose order matches the enum's values.
 */
#include "app/action.hpp"

#include <array>

namespace velamark {

namespace {
constexpr std::array<std::string_view, 4> kNames = {"protect", "restore", "screenshot", "file"};
}  // namespace

std::string_view action_name(Action action) {
  return kNames[static_cast<int>(action)];
}

std::optional<Action> action_from_name(std::string_view name) {
  // A linear search over the four names: the matching index is the enum value, and an unknown name
  // gives none.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name)
      return static_cast<Action>(i);
  }
  return std::nullopt;
}

}  // namespace velamark
