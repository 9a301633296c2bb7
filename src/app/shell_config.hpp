#pragma once

#include "config/app_config.hpp"
#include "shell/system_shell.hpp"

namespace velamark {

// The system shell's configuration from the application's: its identifier, the pages' policy
// as served and the windows' grant on the shell's own commands.
SystemShellConfig shell_config_of(const AppContext& context);

}  // namespace velamark
