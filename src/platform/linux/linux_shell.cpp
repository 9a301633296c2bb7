// The shell's loop, single instance, registration, ending and opening of things. Windows,
// pages, monitors, trays and shortcuts are in linux_shell_windows.cpp.
#include "platform/linux/linux_shell.hpp"

#include <csignal>
#include <system_error>

#include <glib-unix.h>

#include "platform/linux/clipboard_handover.hpp"
#include "platform/linux/guarded_call.hpp"
#include "platform/linux/program_environment.hpp"
#include "platform/linux/system_opener.hpp"
#include "platform/linux/window_icon.hpp"

namespace velamark {

std::unique_ptr<Shell> make_system_shell(const SystemShellConfig& config) {
  // Before GTK starts and before the shell's own threads.
  gtk::set_program_environment();
  return std::make_unique<gtk::LinuxShell>(config);
}

bool system_display_available() {
  // Key grabs, the tray fallback and window placement are X11 facilities.
  gdk_set_allowed_backends("x11");
  return gtk_init_check(nullptr, nullptr);
}

namespace gtk {

namespace {

// Quitting stays quick when a clipboard manager is slow or never answers.
constexpr std::chrono::milliseconds kClipboardHandoverLimit{500};

}  // namespace

LinuxShell::LinuxShell(const SystemShellConfig& config)
    : config_(config),
      dispatch_(std::make_shared<MainDispatch>()),
      application_(gtk_application_new(config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)) {
  trace_.mark("shell", config_.app_id);
  std::error_code error;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (config_.web_helper.empty())
    config_.web_helper = default_web_helper_path(executable_);
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
}

LinuxShell::~LinuxShell() {
  if (attach_source_)
    g_source_remove(attach_source_);
  for (guint source : {release_source_, trim_source_}) {
    if (source)
      g_source_remove(source);
  }
  shortcuts_.reset();
  tray_hosts_.reset();
  trays_.clear();
  windows_.clear();
  web_engine_.reset();
  engines_ending_.clear();
  appearance_.reset();
  second_launch_worker_.stop();
  if (application_)
    g_signal_handlers_disconnect_by_data(application_.get(), this);
}

// ---- registration ----

void LinuxShell::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}
void LinuxShell::add_menu_handler(MenuHandler handler) {
  on_main(
      [&] {
        menu_handlers_.push_back(std::move(handler));
        return true;
      },
      false);
}
void LinuxShell::set_shortcut_handler(ShortcutHandler handler) {
  shortcut_handler_ = std::move(handler);
}
void LinuxShell::set_second_instance_handler(SecondInstanceHandler handler) {
  second_instance_handler_ = std::move(handler);
}
void LinuxShell::set_window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}
void LinuxShell::set_run_event_handler(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
}
void LinuxShell::set_tray_host_handler(TrayHostHandler handler) {
  tray_host_handler_ = std::move(handler);
}

// ---- the loop ----

int LinuxShell::run(const std::vector<std::string>& args, SetupHook setup,
                    std::optional<AppError>* setup_error) {
  setup_ = std::move(setup);
  // Key grabs, the tray fallback and window placement are X11 facilities.
  gdk_set_allowed_backends("x11");
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  guint signal_sources[] = {
      g_unix_signal_add(SIGTERM, on_terminate_signal, this),
      g_unix_signal_add(SIGINT, on_terminate_signal, this),
      g_unix_signal_add(SIGHUP, on_terminate_signal, this),
  };
  int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(args.size()),
                                 argv.data());
  for (guint source : signal_sources)
    g_source_remove(source);
  if (!started_)
    return status;  // another instance was running and got the arguments

  // The clipboard's content would go with this process: a clipboard manager keeps it.
  hand_clipboard_to_manager(kClipboardHandoverLimit);
  RunEvent exit_event{RunEventKind::exit, std::nullopt};
  deliver_run_event(exit_event);
  for (guint* source : {&attach_source_, &release_source_, &trim_source_}) {
    if (*source) {
      g_source_remove(*source);
      *source = 0;
    }
  }
  shortcuts_.reset();
  tray_hosts_.reset();
  trays_.clear();
  windows_.clear();
  web_engine_.reset();
  engines_ending_.clear();
  dispatch_->stop();
  second_launch_worker_.stop();
  if (setup_failure_) {
    if (setup_error)
      *setup_error = *setup_failure_;
    return 1;
  }
  if (exit_code_ == kRestartExitCode) {
    restart_program();
    return 0;
  }
  return exit_code_;
}

void LinuxShell::on_startup(GApplication*, gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  self->display_ready_ = true;
  install_default_window_icon();
  guarded([&] {
    self->appearance_ = std::make_unique<AppearanceWatch>(
        g_application_get_dbus_connection(G_APPLICATION(self->application_.get())),
        [self] { self->appearance_changed(); });
  });
  guarded([&] {
    self->shortcuts_ =
        std::make_unique<X11Shortcuts>([self](const std::string& accelerator, bool pressed) {
          if (self->shortcut_handler_)
            guarded([&] { self->shortcut_handler_(accelerator, pressed); });
        });
  });
}

int LinuxShell::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    guarded([&] { self->first_launch(); });
    return self->setup_failure_ ? 1 : 0;
  }
  int argc = 0;
  GStrvOwner argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv.get()[i]);
  // The launch's own folder: its relative paths mean something there, not here.
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  guarded([&] { self->second_launch(std::move(args), cwd ? cwd : ""); });
  return 0;
}

void LinuxShell::first_launch() {
  if (started_)
    return;
  started_ = true;
  trace_.mark("setup", config_.app_id);
  // The program lives on without windows (in the tray) until it asks to end.
  g_application_hold(G_APPLICATION(application_.get()));
  Status status = setup_ ? setup_() : ok_status();
  if (!status.ok()) {
    setup_failure_ = status.error();
    quitting_ = true;
    exit_code_ = 1;
    g_application_quit(G_APPLICATION(application_.get()));
  }
}

void LinuxShell::second_launch(std::vector<std::string> args, std::filesystem::path cwd) {
  // Starting the program again without anything to do means "show yourself".
  if (args.size() <= 1) {
    RunEvent reopen{RunEventKind::reopen, std::nullopt};
    deliver_run_event(reopen);
  }
  if (second_instance_handler_) {
    auto handler = second_instance_handler_;
    second_launch_worker_.post([handler, args = std::move(args), cwd = std::move(cwd)]() mutable {
      handler(std::move(args), std::move(cwd));
    });
  }
}

gboolean LinuxShell::on_terminate_signal(gpointer data) noexcept {
  auto* self = static_cast<LinuxShell*>(data);
  // Asked to end from outside: end as the quit item does, with the final event.
  guarded([&] { self->request_exit(0); });
  return G_SOURCE_CONTINUE;
}

void LinuxShell::deliver_run_event(RunEvent& event) {
  if (run_event_handler_)
    guarded([&] { run_event_handler_(event); });
}

void LinuxShell::request_exit(std::optional<int> code) {
  if (quitting_)
    return;
  RunEvent event{RunEventKind::exit_requested, code};
  deliver_run_event(event);
  if (!code && event.prevent_exit)
    return;
  quitting_ = true;
  exit_code_ = code.value_or(0);
  g_application_quit(G_APPLICATION(application_.get()));
}

void LinuxShell::exit(int code) {
  dispatch_->post([this, code] { request_exit(code); });
}

void LinuxShell::restart() {
  dispatch_->post([this] { request_exit(kRestartExitCode); });
}

void LinuxShell::restart_program() {
  // The running instance gives up its name first, or the new one would hand its start to us.
  application_.reset();
  if (executable_.empty())
    return;
  char* argv[] = {executable_.data(), nullptr};
  GStrvOwner environment(environment_for_launch());
  GError* raw = nullptr;
  // Its streams go nowhere: whoever started this instance may be waiting for the end of its
  // output, which a new instance would otherwise hold open.
  const auto quiet = static_cast<GSpawnFlags>(
      G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  g_spawn_async(nullptr, argv, environment.get(), quiet, nullptr, nullptr, nullptr, &raw);
  GErrorOwner error(raw);
}

void LinuxShell::deliver_menu_click(const std::string& id) {
  auto handlers = menu_handlers_;
  for (auto& handler : handlers)
    guarded([&] { handler(id); });
}

// ---- menu bar and activation policy ----

void LinuxShell::set_menu_bar(const MenuModel& menu) {
  on_main(
      [&] {
        menu_bar_ = menu;
        for (auto& window : windows_) {
          if (window->has_menu_bar())
            window->set_menu_bar(menu_bar_);
        }
        return true;
      },
      false);
}

MenuModel LinuxShell::menu_bar() {
  return on_main([&] { return menu_bar_; }, MenuModel{});
}
// There is no dock: the policy is kept so that it can be read back.
void LinuxShell::set_activation_policy(ActivationPolicy policy) {
  on_main(
      [&] {
        policy_ = policy;
        return true;
      },
      false);
}
ActivationPolicy LinuxShell::activation_policy() {
  return on_main([&] { return policy_; }, policy_);
}

// ---- opening things and folders ----

Status LinuxShell::open_url(std::string_view url) {
  return open_with_default_handler(url);
}

Status LinuxShell::reveal_file(const std::filesystem::path& path) {
  return reveal_in_file_manager(path);
}

Result<std::filesystem::path> LinuxShell::app_config_dir() {
  std::filesystem::path base = g_get_user_config_dir();
  if (base.empty() || !base.is_absolute())
    return AppError(ErrorCode::storage, "config_dir");
  return base / config_.app_id;
}

Result<std::filesystem::path> LinuxShell::app_data_dir() {
  std::filesystem::path base = g_get_user_data_dir();
  if (base.empty() || !base.is_absolute())
    return AppError(ErrorCode::storage, "data_dir");
  return base / config_.app_id;
}

// ---- main thread ----

bool LinuxShell::is_main_thread() {
  return dispatch_->is_main_thread();
}
void LinuxShell::post(std::function<void()> work) {
  dispatch_->post(std::move(work));
}
void LinuxShell::post_and_wait(std::function<void()> work) {
  dispatch_->post_and_wait(std::move(work));
}

}  // namespace gtk
}  // namespace velamark
