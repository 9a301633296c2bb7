#pragma once

#include <optional>
#include <string_view>

#include "app/action.hpp"
#include "app/settings.hpp"
#include "core/result.hpp"

namespace velamark {

class App;
class Shell;
class CommandTable;

// The action whose configured shortcut names the pressed combination, in the order protect,
// restore, screenshot; texts that do not parse never match.
std::optional<Action> shortcut_action_for(const Settings& settings, std::string_view pressed);

// The global-shortcut handler: a press starts the matching action; releases are ignored.
void on_shortcut(App& app, std::string_view accelerator, bool pressed);

// Replaces the registered shortcuts with those of `settings`. A text that does not parse fails
// with "invalid:<key>" (nothing rolled back); a refused one puts `previous` back when given and
// fails with "taken:<key>".
Status register_shortcut_set(Shell& shell, const Settings& settings, const Settings* previous);

// register_shortcut_set, then leaves the suspended state on success.
Status register_shortcuts(App& app, const Settings& settings, const Settings* previous);

// Registers the settings' shortcuts again when the page had suspended them.
Status resume_if_suspended(App& app);

// suspend_shortcuts and resume_shortcuts.
void register_shortcut_commands(CommandTable& table);

}  // namespace velamark
