#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/action.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"

namespace velamark {

// Entry points into the protection flows, filled in where those flows are wired. An entry
// left empty means that flow is not part of this build: the event that would start it does
// nothing.
struct FlowHooks {
  // Starts the action's task and returns at once.
  std::function<void(Action)> spawn_action;
  // A second launch's arguments and working directory, on a worker thread.
  std::function<void(std::vector<std::string>, std::filesystem::path)> on_second_instance;
  // The --protect paths of the first launch.
  std::function<void(std::vector<std::string>)> spawn_protect_files;
};

// The application handle handed to every handler, command and task: the shell, the runtime,
// the state once setup has registered it, the page commands and the flow entry points.
class App {
 public:
  App(Shell& shell, Runtime& runtime) : shell_(shell), runtime_(runtime) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }

  // Null until setup has registered the state.
  std::shared_ptr<AppState> state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }

  CommandTable& commands() { return commands_; }
  FlowHooks& flows() { return flows_; }

  // Where the tray icon's pictures are written for the tray (it takes files).
  const std::filesystem::path& icon_dir() const { return icon_dir_; }
  void set_icon_dir(std::filesystem::path dir) { icon_dir_ = std::move(dir); }

 private:
  Shell& shell_;
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  CommandTable commands_;
  FlowHooks flows_;
  std::filesystem::path icon_dir_;
};

}  // namespace velamark
