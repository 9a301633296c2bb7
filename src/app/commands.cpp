/*
 * Dispatches page commands. dispatch_command checks the name against the fixed list and the
 * registered bodies, then runs the body on the calling thread or, for the five task commands, as a
 * detached task on the runtime. run_command parses the arguments as a strict JSON object, builds a
 * CommandCall, runs the body and answers through the reply. CommandCall's readers record the first
 * state or argument error, and that error overrides whatever the body returned. An exception from
 * a body becomes the command's own failure or a shell error.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/app.hpp"

namespace velamark {

namespace {

// These names run as detached tasks instead of on the calling thread; each is also in
// kCommandNames.
constexpr std::array<std::string_view, 5> kTaskCommands = {"login", "copy_review", "save_review",
                                                           "preview_review", "reset_permission"};

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      // Every remaining type, the number kinds among them, is named a number.
      return "a number";
  }
}

void answer(CommandCall& call, CommandResult result, const PageReply& reply) {
  // A recorded reader error comes first. For example, set_team without "code" is rejected with
  // "command set_team: invalid argument code: the key is required".
  if (call.error()) {
    reply.reject(PageReply::shell_error_text(*call.error()));
  } else if (!result.ok()) {
    reply.reject(to_compact_json(app_error_to_json(result.error())));
  } else {
    reply.resolve(to_compact_json(result.value()));
  }
}

// The answer of a command whose work ended without a result (memory ran out, say): the
// command's own failure where it has one, else the shell's error.
void answer_abnormal_end(const std::string& command, const PageReply& reply) {
  std::optional<AppError> failure;
  // The three review commands fail as capture_failed with detail "join", and reset_permission
  // fails as permission_reset. Any other command gets the shell's text, such as "command login
  // failed".
  if (command == "preview_review" || command == "copy_review" || command == "save_review")
    failure = AppError(ErrorCode::capture_failed, "join");
  else if (command == "reset_permission")
    failure = AppError(ErrorCode::permission_reset, "ScreenCapture");
  reply.reject(failure ? to_compact_json(app_error_to_json(*failure))
                       : PageReply::shell_error_text("command " + command + " failed"));
}

// Reads the arguments object and runs the body; shared by main and task commands.
void run_command(App& app, const std::string& window, const std::string& command,
                 const std::string& args_json, const CommandBody& body, const PageReply& reply) {
  try {
    // Arguments such as [] or "x" are rejected here, before any body runs.
    auto parsed = parse_json_strict(args_json);
    if (!parsed.ok() || !parsed.value().is_object()) {
      reply.reject(PageReply::shell_error_text("command " + command +
                                               ": the arguments are not a JSON object"));
      return;
    }
    CommandCall call(app, window, command, std::move(parsed).value());
    CommandResult result = body(call);
    answer(call, std::move(result), reply);
  } catch (const std::exception&) {
    answer_abnormal_end(command, reply);
  }
}

}  // namespace

bool is_task_command(std::string_view name) {
  return std::find(kTaskCommands.begin(), kTaskCommands.end(), name) != kTaskCommands.end();
}

bool is_command_name(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

CommandCall::CommandCall(App& app, std::string window, std::string command, Json args)
    : app_(app), window_(std::move(window)), command_(std::move(command)), args_(std::move(args)) {}

std::shared_ptr<AppState> CommandCall::state() {
  auto state = app_.state();
  // Only the first error is kept, so a later state call never replaces an argument error.
  if (!state && !error_)
    error_ = "command " + command_ + ": the application state is not ready yet";
  return state;
}

bool CommandCall::webview_window() {
  if (app_.shell().window_exists(window_))
    return true;
  if (!error_)
    error_ = "command " + command_ + ": the caller is not a page window";
  return false;
}

void CommandCall::argument_error(std::string_view key, std::string_view reason) {
  if (!error_)
    error_ = "command " + command_ + ": invalid argument " + std::string(key) + ": " +
             std::string(reason);
}

const Json* CommandCall::value(std::string_view key) {
  // Once an error is recorded, every later read returns nothing without recording anything, so
  // only the first failure is reported.
  if (error_)
    return nullptr;
  auto it = args_.find(key);
  if (it == args_.end()) {
    argument_error(key, "the key is required");
    return nullptr;
  }
  return &*it;
}

std::optional<std::string> CommandCall::text(std::string_view key) {
  const Json* v = value(key);
  if (!v)
    return std::nullopt;
  if (!v->is_string()) {
    // For example, {"key": 5} gives "expected a string, found a number".
    argument_error(key, "expected a string, found " + json_type_name(*v));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> CommandCall::boolean(std::string_view key) {
  const Json* v = value(key);
  if (!v)
    return std::nullopt;
  if (!v->is_boolean()) {
    argument_error(key, "expected a boolean, found " + json_type_name(*v));
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<Action> CommandCall::action(std::string_view key) {
  const Json* v = value(key);
  if (!v)
    return std::nullopt;
  std::string reason;
  // parse_action fills reason only on failure, and that text becomes the argument error.
  auto action = parse_action(*v, &reason);
  if (!action)
    argument_error(key, reason);
  return action;
}

std::optional<Action> parse_action(const Json& value, std::string* reason) {
  if (!value.is_string()) {
    if (reason)
      *reason =
          "expected one of protect, restore, screenshot, file; found " + json_type_name(value);
    return std::nullopt;
  }
  // The name must match exactly, so "Protect" is refused.
  auto action = action_from_name(value.get_ref<const std::string&>());
  if (!action && reason)
    *reason = "expected one of protect, restore, screenshot, file";
  return action;
}

bool CommandTable::add(std::string_view name, CommandBody body) {
  if (!is_command_name(name))
    return false;
  bodies_[std::string(name)] = std::move(body);
  return true;
}

const CommandBody* CommandTable::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

bool dispatch_command(App& app, const std::string& window, const std::string& command,
                      const std::string& args_json, const PageReply& reply) {
  if (!is_command_name(command))
    return false;
  const CommandBody* body = app.commands().find(command);
  if (!body)
    return false;  // a command whose body this build lacks is not offered
  if (!is_task_command(command)) {
    run_command(app, window, command, args_json, *body, reply);
    return true;
  }
  // The task copies the window, name, arguments, body and reply; only app is captured by
  // reference, so it must outlive the task.
  app.runtime().spawn([&app, window, command, args_json, body = *body, reply] {
    run_command(app, window, command, args_json, body, reply);
  });
  return true;
}

}  // namespace velamark
