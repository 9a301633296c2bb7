#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/action.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/page_reply.hpp"

namespace velamark {

class App;
struct AppState;

// The 23 page commands, compared byte for byte.
inline constexpr std::array<std::string_view, 23> kCommandNames = {"login",
                                                                   "logout",
                                                                   "set_team",
                                                                   "set_title",
                                                                   "get_state",
                                                                   "run_action",
                                                                   "get_review",
                                                                   "hide_toast",
                                                                   "copy_review",
                                                                   "save_review",
                                                                   "restart_app",
                                                                   "save_api_key",
                                                                   "save_settings",
                                                                   "preview_review",
                                                                   "get_last_toast",
                                                                   "show_permissions",
                                                                   "reset_permission",
                                                                   "resume_shortcuts",
                                                                   "finish_onboarding",
                                                                   "suspend_shortcuts",
                                                                   "request_permission",
                                                                   "set_launch_at_login",
                                                                   "open_permission_settings"};

// Where a command's body runs: on the main thread while the page waits, or as a detached task.
enum class CommandRuns { main, task };

// The five commands that run as tasks.
bool is_task_command(std::string_view name);
bool is_command_name(std::string_view name);

// One page call as a body sees it: the calling window, the arguments and the readers for them.
// A reader that cannot read its argument records the shell's argument error (the first one
// wins) and returns nothing; the body then stops and the call is rejected with that error.
class CommandCall {
 public:
  CommandCall(App& app, std::string window, std::string command, Json args);

  App& app() { return app_; }
  const std::string& window() const { return window_; }
  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }

  // Shell-supplied arguments.
  std::shared_ptr<AppState> state();  // records the missing-state error when there is none
  bool webview_window();              // the caller must be one of the page windows

  // Page arguments.
  std::optional<std::string> text(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  std::optional<Action> action(std::string_view key);
  // The raw value of a key that must be present.
  const Json* value(std::string_view key);

  // Records an unreadable argument: `reason` says why.
  void argument_error(std::string_view key, std::string_view reason);
  const std::optional<std::string>& error() const { return error_; }

 private:
  App& app_;
  std::string window_;
  std::string command_;
  Json args_;
  std::optional<std::string> error_;
};

// What a body gives back: its value (JSON, null for nothing) or its error. When a reader
// recorded an argument error, the value returned is ignored and the argument error answers.
using CommandResult = Result<Json>;
using CommandBody = std::function<CommandResult(CommandCall&)>;

// The bodies registered so far. A known name without a body is answered as not found.
class CommandTable {
 public:
  // Registers the body of one of the 23 names; other names are refused (false).
  bool add(std::string_view name, CommandBody body);
  const CommandBody* find(std::string_view name) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// Reads the `action` argument: exactly one of the four names.
std::optional<Action> parse_action(const Json& value, std::string* reason);

// The shell's command handler: finds the command by its exact name and runs it, on the main
// thread or as a task. False when no command has the name (the shell answers not found).
bool dispatch_command(App& app, const std::string& window, const std::string& command,
                      const std::string& args_json, const PageReply& reply);

}  // namespace velamark
