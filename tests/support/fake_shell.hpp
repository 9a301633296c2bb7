#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace velamark::testing {

// A Shell that records every call and lets a test drive the events. Thread-safe: workers may
// call it while the test inspects it. `post` queues work until the test runs it with
// `run_posted`; `post_and_wait` runs the work at once on the calling thread.
class FakeShell : public Shell {
 public:
  struct Window {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    std::vector<std::string> scripts;
  };
  struct Tray {
    TrayOptions options;  // icon, tooltip and menu follow the later set_* calls
    int icon_changes = 0;
    int tooltip_changes = 0;
  };
  struct Emitted {
    std::string label;
    std::string name;
    std::string payload;
  };
  struct PageAnswer {
    bool answered = false;
    bool ok = false;
    std::string json;
  };

  FakeShell();

  // ---- what the test sets up ----
  // Monitors reported; the first is primary, under the cursor, and holds every window.
  void set_monitors(std::vector<Monitor> monitors);
  // Combinations that "another program" holds: registering them fails with "taken".
  void set_taken_shortcuts(std::set<std::string> accelerators);
  // Accelerator texts that do not parse. Defaults to the empty text only.
  void set_invalid_shortcuts(std::set<std::string> accelerators);
  void set_fail_window_creation(bool fail);
  void set_fail_tray_creation(bool fail);
  void set_fail_open_url(bool fail);
  // Decides each open_url instead (after set_fail_open_url); called outside the shell's lock.
  void set_url_handler(std::function<Status(const std::string& url)> handler);
  // Called with each path reveal_file is asked to show, outside the shell's lock.
  void set_reveal_handler(std::function<void(const std::filesystem::path&)> handler);
  // The rectangle tray_rect answers for every tray icon that exists (none by default).
  void set_tray_rect(std::optional<ScreenRect> rect);

  // ---- what the test drives ----
  // Runs the setup hook like the loop start does; returns its result.
  Status run_setup();
  // A page call from `window`; the answer is recorded in the returned slot (shared, so a
  // later answer from a worker shows up there). `handled` tells whether a command took it.
  struct Call {
    bool handled = false;
    std::shared_ptr<PageAnswer> answer;
  };
  Call call_command(const std::string& window, const std::string& command,
                    const std::string& args_json = "{}");
  void click_menu(const std::string& id);
  void press_shortcut(const std::string& accelerator, bool pressed = true);
  void second_launch(std::vector<std::string> args, std::filesystem::path cwd = {});
  void send_window_event(const std::string& label, WindowEventKind kind);
  // A tray host came (true) or has been gone for a while (false).
  void report_tray_host(bool shown);
  // Delivers a run event; returns it as the handler left it (prevent_exit).
  RunEvent send_run_event(RunEventKind kind, std::optional<int> exit_code = std::nullopt);
  // The user closes a window (as close_window does): the window goes and `destroyed` follows.
  void user_closes_window(const std::string& label);
  // Runs queued main-thread work until none is left; returns how many ran.
  int run_posted();

  // ---- what the test inspects ----
  std::vector<std::string> calls() const;  // "method arg..." in call order
  void clear_calls();
  std::optional<Window> window(const std::string& label) const;
  std::optional<Tray> tray(const std::string& id) const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed_files() const;
  std::vector<int> exit_requests() const;  // exit codes asked for (restart: kRestartExitCode)
  int pending_posts() const;
  bool has_setup() const;

  // ---- Shell ----
  void set_command_handler(CommandHandler handler) override;
  void add_menu_handler(MenuHandler handler) override;
  void set_shortcut_handler(ShortcutHandler handler) override;
  void set_second_instance_handler(SecondInstanceHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_run_event_handler(RunEventHandler handler) override;
  void set_tray_host_handler(TrayHostHandler handler) override;
  int run(const std::vector<std::string>& args, SetupHook setup,
          std::optional<AppError>* setup_error) override;

  Status create_window(const WindowOptions& options) override;
  bool window_exists(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool is_window_visible(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool set_window_title(std::string_view label, std::string_view title) override;
  bool set_window_size(std::string_view label, int width, int height) override;
  bool set_window_position(std::string_view label, int x, int y) override;
  std::optional<Monitor> window_monitor(std::string_view label) override;

  bool preload_page(std::string_view label) override;
  bool eval_script(std::string_view label, std::string_view script) override;
  bool emit(std::string_view label, std::string_view name, std::string_view payload_json) override;

  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> cursor_monitor() override;

  Status create_tray(const TrayOptions& options) override;
  bool tray_exists(std::string_view id) override;
  bool set_tray_icon(std::string_view id, const std::string& icon) override;
  bool set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  bool set_tray_menu(std::string_view id, const MenuModel& menu) override;
  std::optional<ScreenRect> tray_rect(std::string_view id) override;

  void set_menu_bar(const MenuModel& menu) override;
  MenuModel menu_bar() override;
  void set_activation_policy(ActivationPolicy policy) override;
  ActivationPolicy activation_policy() override;

  Status register_shortcut(std::string_view accelerator) override;
  Status unregister_shortcut(std::string_view accelerator) override;
  Status unregister_all_shortcuts() override;
  std::vector<std::string> registered_shortcuts() override;

  Status open_url(std::string_view url) override;
  Status reveal_file(const std::filesystem::path& path) override;
  Result<std::filesystem::path> app_config_dir() override;
  Result<std::filesystem::path> app_data_dir() override;

  void exit(int code) override;
  void restart() override;

  bool is_main_thread() override;
  void post(std::function<void()> work) override;
  void post_and_wait(std::function<void()> work) override;

  // Folders that app_config_dir / app_data_dir answer (default: "/fake/config", "/fake/data").
  void set_app_dirs(std::filesystem::path config, std::filesystem::path data);

 private:
  void record(std::string call);
  Window* find_window(std::string_view label);
  Tray* find_tray(std::string_view id);

  mutable std::recursive_mutex mutex_;
  std::vector<std::string> calls_;

  CommandHandler command_handler_;
  std::vector<MenuHandler> menu_handlers_;
  ShortcutHandler shortcut_handler_;
  SecondInstanceHandler second_instance_handler_;
  WindowEventHandler window_event_handler_;
  RunEventHandler run_event_handler_;
  TrayHostHandler tray_host_handler_;
  SetupHook setup_;

  std::vector<std::pair<std::string, Window>> windows_;
  std::vector<std::pair<std::string, Tray>> trays_;
  std::vector<Emitted> emitted_;
  MenuModel menu_bar_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  std::vector<std::string> shortcuts_;
  std::set<std::string> taken_;
  std::set<std::string> invalid_{""};
  std::vector<Monitor> monitors_;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<int> exits_;
  std::deque<std::function<void()>> posted_;
  std::filesystem::path config_dir_{"/fake/config"};
  std::filesystem::path data_dir_{"/fake/data"};
  bool fail_window_ = false;
  bool fail_tray_ = false;
  bool fail_url_ = false;
  std::function<Status(const std::string&)> url_handler_;
  std::function<void(const std::filesystem::path&)> reveal_handler_;
  std::optional<ScreenRect> tray_rect_;
};

}  // namespace velamark::testing
