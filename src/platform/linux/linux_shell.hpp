#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/appearance_watch.hpp"
#include "platform/linux/gobject_owner.hpp"
#include "platform/linux/helper_web_engine.hpp"
#include "platform/linux/main_dispatch.hpp"
#include "platform/linux/page_window.hpp"
#include "platform/linux/serial_worker.hpp"
#include "platform/linux/startup_trace.hpp"
#include "platform/linux/tray_host_watch.hpp"
#include "platform/linux/tray_icon.hpp"
#include "platform/linux/x11_shortcuts.hpp"
#include "shell/system_shell.hpp"

namespace velamark::gtk {

// The shell on GTK 3, WebKitGTK 4.1 (in the page helper), D-Bus and X11. One
// GtkApplication gives the single instance; the windows' pages share one web engine and one web
// process while they live.
class LinuxShell final : public Shell, private PageWindowHost {
 public:
  explicit LinuxShell(const SystemShellConfig& config);
  ~LinuxShell() override;
  LinuxShell(const LinuxShell&) = delete;
  LinuxShell& operator=(const LinuxShell&) = delete;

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

 private:
  // Runs `fn` on the main thread and gives its answer; `fallback` when the loop has ended.
  template <typename F>
  std::invoke_result_t<F> on_main(F&& fn, std::invoke_result_t<F> fallback) {
    using R = std::invoke_result_t<F>;
    if (dispatch_->is_main_thread())
      return fn();
    std::optional<R> result;
    dispatch_->post_and_wait([&] { result.emplace(fn()); });
    return result ? std::move(*result) : std::move(fallback);
  }

  template <typename F>
  bool with_window(std::string_view label, F&& fn);
  template <typename F>
  bool with_tray(std::string_view id, F&& fn);

  // PageWindowHost
  void page_message(PageWindow& window, const std::string& message,
                    const PageReply& reply) override;
  void window_focus_changed(PageWindow& window, bool focused) override;
  void page_load_started(PageWindow& window) override;
  void page_loaded(PageWindow& window) override;
  void page_on_screen(PageWindow& window) override;
  void window_visibility_changed(PageWindow& window) override;
  void window_shown(PageWindow& window) override;
  void window_destroyed(PageWindow& window) override;
  void menu_bar_item(PageWindow& window, const MenuItem& item) override;
  void page_wanted(PageWindow& window) override;
  bool pages_possible() override;
  WebEngine* web_engine() override;
  WebPage* related_page(const PageWindow& window) override;
  std::string application_version() override { return config_.app_version; }
  std::string page_start_script() override;
  GdkRGBA page_ground(const PageWindow& window) override;
  void appearance_changed();

  static void on_startup(GApplication*, gpointer self) noexcept;
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line,
                             gpointer self) noexcept;
  static gboolean on_terminate_signal(gpointer self) noexcept;

  void first_launch();
  void second_launch(std::vector<std::string> args, std::filesystem::path cwd);
  void request_exit(std::optional<int> code);
  void deliver_run_event(RunEvent& event);
  void deliver_menu_click(const std::string& id);
  void restart_program();
  void schedule_page_attach();
  void tray_connected();
  void tray_menu_opening();
  void watch_tray_hosts();
  static gboolean attach_pages(gpointer self) noexcept;
  void attach_wanted_pages();
  // A page was made whose web process has not yet begun to load it.
  bool page_load_awaited() const;
  // The page helper cannot be started: said once, and no window waits for a page any more.
  void pages_unavailable(const std::string& why);
  // The pages go once no window has been on screen for the release delay.
  void schedule_page_release(bool restart);
  void let_web_engine_go();
  static gboolean release_pages(gpointer self) noexcept;
  static gboolean trim_after_release(gpointer self) noexcept;
  PageWindow* find_window(std::string_view label);
  TrayIcon* find_tray(std::string_view id);

  SystemShellConfig config_;
  std::shared_ptr<MainDispatch> dispatch_;
  GObjectOwner<GtkApplication> application_;
  bool pages_unavailable_ = false;  // the page helper cannot be started
  // Pages asked for ahead of their show (preload_page) while another page's load has not begun.
  std::vector<std::string> pages_wanted_;
  std::unique_ptr<HelperWebEngine> web_engine_;  // while pages live
  // Released engines whose helpers are handing over the clipboard before they end.
  std::vector<std::unique_ptr<HelperWebEngine>> engines_ending_;
  std::vector<std::unique_ptr<PageWindow>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  std::unique_ptr<TrayHostWatch> tray_hosts_;  // from the first tray icon on
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::unique_ptr<AppearanceWatch> appearance_;  // once GTK is up
  MenuModel menu_bar_;
  ActivationPolicy policy_ = ActivationPolicy::regular;

  CommandHandler command_handler_;
  std::vector<MenuHandler> menu_handlers_;
  ShortcutHandler shortcut_handler_;
  SecondInstanceHandler second_instance_handler_;
  WindowEventHandler window_event_handler_;
  RunEventHandler run_event_handler_;
  TrayHostHandler tray_host_handler_;
  SetupHook setup_;
  std::optional<AppError> setup_failure_;

  bool started_ = false;        // this process is the primary instance and setup ran
  bool quitting_ = false;       // the loop is ending
  bool display_ready_ = false;  // GTK is up: windows and tray icons can be made
  // Pages are attached from the loop; a new tray icon gets a head start until a tray host has
  // taken it or the time is up.
  guint attach_source_ = 0;
  guint release_source_ = 0;
  guint trim_source_ = 0;
  std::chrono::steady_clock::time_point tray_head_start_until_{};
  int exit_code_ = 0;
  std::string executable_;  // for the restart
  SerialWorker second_launch_worker_;
  StartupTrace trace_;
};

}  // namespace velamark::gtk
