/*
 * Builds the system shell's configuration from the application context: it copies the identifier,
 * version text and content policy, and wraps the context's grant as the shell's per-window command
 * check.
 */
#include "app/shell_config.hpp"

namespace velamark {

SystemShellConfig shell_config_of(const AppContext& context) {
  SystemShellConfig config;
  config.app_id = std::string(context.identifier);
  config.app_version = std::string(context.version_text);
  config.content_security_policy = context.content_security_policy;
  config.shell_command_granted = [grant = context.grant](std::string_view window,
                                                         std::string_view command) {
    return shell_command_granted(grant, window, command);
  };
  return config;
}

}  // namespace velamark
