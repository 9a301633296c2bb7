#pragma once

#include <optional>
#include <string_view>

namespace velamark {

// The four user actions, in their fixed order; their names are the `action` of a toast and
// the argument of the page command that runs one.
enum class Action { protect = 0, restore = 1, screenshot = 2, file = 3 };

std::string_view action_name(Action action);
// Exactly "protect", "restore", "screenshot" or "file"; case counts.
std::optional<Action> action_from_name(std::string_view name);

}  // namespace velamark
