#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/page_reply.hpp"
#include "shell/shell_types.hpp"
#include "shell/url_opener.hpp"

namespace velamark {

// The desktop shell: the event loop, the page windows and their bridge, the tray icon, the
// menus, the global shortcuts, single instance, opening addresses and files, exit and restart.
// The application is written against this interface; there is one system implementation and
// a recording fake for tests.
//
// Threads: every method may be called from any thread. A call made off the main thread is
// carried out on the main thread and waited for, so its answer is the main thread's view.
// Handlers are called on the main thread, except the second-launch handler (a worker thread).
// Window and tray operations report failures as false and otherwise change nothing; callers
// that need not care may drop the result.
class Shell : public UrlOpener {
 public:
  // The exit code that makes the shell start the program again after the loop ends.
  static constexpr int kRestartExitCode = 2147483647;

  // A page called an application command. `args_json` is the JSON text of the call's
  // arguments object. Returns false when no command has that name: the shell then rejects the
  // call with its own not-found error. When it returns true the handler owns the answer and
  // answers through `reply`, now or later, from any thread.
  using CommandHandler = std::function<bool(const std::string& window, const std::string& command,
                                            const std::string& args_json, const PageReply& reply)>;
  using MenuHandler = std::function<void(const std::string& item_id)>;
  // A registered shortcut was pressed (true) or released (false). `accelerator` is the text
  // under which it was registered.
  using ShortcutHandler = std::function<void(const std::string& accelerator, bool pressed)>;
  // A second launch of the program: its arguments, program name first, and the working
  // directory it was started in (empty when the launch did not tell).
  using SecondInstanceHandler =
      std::function<void(std::vector<std::string> args, std::filesystem::path cwd)>;
  using WindowEventHandler = std::function<void(const WindowEvent& event)>;
  using RunEventHandler = std::function<void(RunEvent& event)>;
  // Whether a tray host shows the tray icons: false once none has been there for a short
  // while (also at start, when none comes), true when one is there (again).
  using TrayHostHandler = std::function<void(bool shown)>;
  // The one-time setup, run on the main thread once the loop has started and before any other
  // handler is called. A failure stops the program with its error.
  using SetupHook = std::function<Status()>;

  ~Shell() override = default;

  // ---- registration (before `run`) ----
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Every menu click, from the tray menu and from the menu bar alike, reaches every handler in
  // the order in which they were added; each handler picks the ids it serves.
  virtual void add_menu_handler(MenuHandler handler) = 0;
  virtual void set_shortcut_handler(ShortcutHandler handler) = 0;
  virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;
  virtual void set_tray_host_handler(TrayHostHandler handler) = 0;

  // Runs the event loop on the calling (main) thread and returns the process's exit code.
  // When another instance is already running, `args` (program name first) are handed to it
  // and `run` returns 0 without calling `setup`. A failing setup ends the loop at once; the
  // error is returned through `setup_error`.
  virtual int run(const std::vector<std::string>& args, SetupHook setup,
                  std::optional<AppError>* setup_error = nullptr) = 0;

  // ---- windows ----
  // Creates a page window; fails when the label is taken or the window cannot be built.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  // The labels of all page windows, in creation order.
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool is_window_visible(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // A close request, as if the user had closed the window: it is destroyed.
  virtual bool close_window(std::string_view label) = 0;
  virtual bool set_window_title(std::string_view label, std::string_view title) = 0;
  // Inner size in logical pixels.
  virtual bool set_window_size(std::string_view label, int width, int height) = 0;
  // Outer position in physical pixels.
  virtual bool set_window_position(std::string_view label, int x, int y) = 0;
  // The monitor that holds most of the window.
  virtual std::optional<Monitor> window_monitor(std::string_view label) = 0;

  // ---- pages ----
  // A window's page is made when the window is first shown, and let go once no window has
  // been on screen for a while. This makes it now, without showing the window, so that it is
  // ready when the window is shown. False when there is no such window or its page cannot be
  // made.
  virtual bool preload_page(std::string_view label) = 0;
  // Runs a script in the window's page; the result is not waited for.
  virtual bool eval_script(std::string_view label, std::string_view script) = 0;
  // Delivers the event NAME with its payload (JSON text, "null" for none) to the page of the
  // window `label`.
  virtual bool emit(std::string_view label, std::string_view name,
                    std::string_view payload_json) = 0;

  // ---- monitors ----
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The monitor under the mouse pointer.
  virtual std::optional<Monitor> cursor_monitor() = 0;

  // ---- tray ----
  virtual Status create_tray(const TrayOptions& options) = 0;
  virtual bool tray_exists(std::string_view id) = 0;
  // Shows another picture of the tray icon's folder, by name.
  virtual bool set_tray_icon(std::string_view id, const std::string& icon) = 0;
  virtual bool set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual bool set_tray_menu(std::string_view id, const MenuModel& menu) = 0;
  // The icon's rectangle on the screen; absent when the system does not tell (always on Linux).
  virtual std::optional<ScreenRect> tray_rect(std::string_view id) = 0;

  // ---- menu bar and activation policy ----
  virtual void set_menu_bar(const MenuModel& menu) = 0;
  virtual MenuModel menu_bar() = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() = 0;

  // ---- global shortcuts ----
  // Fails with `invalid_settings` and the detail "invalid" when the text does not parse, and
  // "taken" when the system refuses the combination (another program holds it). Registering a
  // combination that is already registered succeeds.
  virtual Status register_shortcut(std::string_view accelerator) = 0;
  virtual Status unregister_shortcut(std::string_view accelerator) = 0;
  virtual Status unregister_all_shortcuts() = 0;
  // The accelerator texts registered now, in registration order.
  virtual std::vector<std::string> registered_shortcuts() = 0;

  // ---- opening things ----
  // UrlOpener::open_url opens an address with the user's default handler.
  // Shows the file in the file manager (selected where the file manager supports it).
  virtual Status reveal_file(const std::filesystem::path& path) = 0;

  // ---- folders ----
  // The per-application configuration and data folders (not created here).
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // ---- ending ----
  // Ends the loop with `code` (an exit request with a code, which is never refused).
  virtual void exit(int code) = 0;
  // Ends the loop with the restart code; the program is started again after it ended.
  virtual void restart() = 0;

  // ---- main thread ----
  virtual bool is_main_thread() = 0;
  // Queues `work` for the main thread and returns at once.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread and waits for it (at once when called there).
  virtual void post_and_wait(std::function<void()> work) = 0;
};

}  // namespace velamark
