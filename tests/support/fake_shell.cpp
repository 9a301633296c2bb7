/*
 * Implements an in-memory shell for tests: the calls an application makes on windows, trays,
 * shortcuts, menus, URLs and exiting are logged as text in calls_ and applied to plain vectors.
 * Set-up methods script failures and answers, and driving methods play user and system events into
 * the handlers the application registered. Each field is guarded by mutex_; handlers are copied
 * out under it and invoked after it is released, so a handler may call back into the shell. Posted
 * work only queues until a test calls run_posted, and run runs the setup hook once and returns,
 * leaving the test to drive events.
 */
#include "fake_shell.hpp"

#include <algorithm>
#include <utility>

namespace velamark::testing {

namespace {
// Copies a view into a string for log lines and stored values.
std::string str(std::string_view s) {
  return std::string(s);
}
}  // namespace

// Starts with one monitor so monitor queries have an answer before set_monitors is called.
FakeShell::FakeShell() : monitors_{{"fake-0", 0, 0, 1920, 1080, 1.0}} {}

// Each logging method calls this before taking mutex_ for itself, never while holding it.
void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Callers must hold mutex_. Returns the first window with that label as a pointer into windows_,
// which a later insert or erase invalidates, so it is used only within the same locked scope.
FakeShell::Window* FakeShell::find_window(std::string_view label) {
  for (auto& [name, window] : windows_) {
    if (name == label)
      return &window;
  }
  return nullptr;
}

// Same rules as find_window, for trays_.
FakeShell::Tray* FakeShell::find_tray(std::string_view id) {
  for (auto& [name, tray] : trays_) {
    if (name == id)
      return &tray;
  }
  return nullptr;
}

// ---- set-up ----

void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
// Accelerators listed here make register_shortcut fail with "taken".
void FakeShell::set_taken_shortcuts(std::set<std::string> accelerators) {
  std::lock_guard lock(mutex_);
  taken_ = std::move(accelerators);
}
// Listed accelerators fail with "invalid"; that check runs first, so one in both sets reports
// invalid.
void FakeShell::set_invalid_shortcuts(std::set<std::string> accelerators) {
  std::lock_guard lock(mutex_);
  invalid_ = std::move(accelerators);
}
// While set, create_window fails for every label.
void FakeShell::set_fail_window_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_window_ = fail;
}
void FakeShell::set_fail_tray_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_tray_ = fail;
}
void FakeShell::set_fail_open_url(bool fail) {
  std::lock_guard lock(mutex_);
  fail_url_ = fail;
}
void FakeShell::set_url_handler(std::function<Status(const std::string& url)> handler) {
  std::lock_guard lock(mutex_);
  url_handler_ = std::move(handler);
}
void FakeShell::set_reveal_handler(std::function<void(const std::filesystem::path&)> handler) {
  std::lock_guard lock(mutex_);
  reveal_handler_ = std::move(handler);
}
// With no rect set, tray_rect answers nullopt for every tray.
void FakeShell::set_tray_rect(std::optional<ScreenRect> rect) {
  std::lock_guard lock(mutex_);
  tray_rect_ = rect;
}
// Returned as given by app_config_dir and app_data_dir; nothing is created on disk.
void FakeShell::set_app_dirs(std::filesystem::path config, std::filesystem::path data) {
  std::lock_guard lock(mutex_);
  config_dir_ = std::move(config);
  data_dir_ = std::move(data);
}

// ---- driving ----

Status FakeShell::run_setup() {
  // Runs the hook stored by run, outside the lock so setup may call shell methods; a test may call
  // it again to repeat setup. Without a stored hook it fails with a storage error.
  SetupHook setup;
  {
    std::lock_guard lock(mutex_);
    setup = setup_;
  }
  if (!setup)
    return AppError(ErrorCode::storage, "no_setup");
  return setup();
}

// Simulates the page invoking a command. The answer slot is shared with the reply callback, so a
// handler that keeps the reply and answers later still fills the Call returned here. With no
// handler registered, or one that returns false, the reply is rejected with a not-found text.
FakeShell::Call FakeShell::call_command(const std::string& window, const std::string& command,
                                        const std::string& args_json) {
  record("call_command " + window + " " + command);
  Call call;
  call.answer = std::make_shared<PageAnswer>();
  auto slot = call.answer;
  PageReply reply([this, slot](bool ok, std::string json) {
    std::lock_guard lock(mutex_);
    slot->answered = true;
    slot->ok = ok;
    slot->json = std::move(json);
  });
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  // The handler runs after mutex_ is released.
  call.handled = handler && handler(window, command, args_json, reply);
  if (!call.handled)
    reply.reject(PageReply::shell_error_text("command " + command + " not found"));
  return call;
}

// Every menu handler is called in registration order with the same id; the copied vector lets a
// handler add another without disturbing this loop.
void FakeShell::click_menu(const std::string& id) {
  record("click_menu " + id);
  std::vector<MenuHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = menu_handlers_;
  }
  for (auto& handler : handlers)
    handler(id);
}

// The press is logged even when ignored; the accelerator must equal a registered string exactly.
void FakeShell::press_shortcut(const std::string& accelerator, bool pressed) {
  record("press_shortcut " + accelerator + (pressed ? " pressed" : " released"));
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Only registered shortcuts reach the application, as with the real facility.
    if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) == shortcuts_.end())
      return;
    handler = shortcut_handler_;
  }
  if (handler)
    handler(accelerator, pressed);
}

// The call is logged even when no handler is registered.
void FakeShell::second_launch(std::vector<std::string> args, std::filesystem::path cwd) {
  record("second_launch");
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_instance_handler_;
  }
  if (handler)
    handler(std::move(args), std::move(cwd));
}

// Goes to the single window-event handler; with none registered the event is dropped.
void FakeShell::send_window_event(const std::string& label, WindowEventKind kind) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_event_handler_;
  }
  if (handler)
    handler(WindowEvent{label, kind});
}

// The event handed to the handler is also returned to the test.
RunEvent FakeShell::send_run_event(RunEventKind kind, std::optional<int> exit_code) {
  RunEvent event{kind, exit_code};
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = run_event_handler_;
  }
  if (handler)
    handler(event);
  return event;
}

void FakeShell::report_tray_host(bool shown) {
  TrayHostHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = tray_host_handler_;
  }
  if (handler)
    handler(shown);
}

// Removes the window, then sends destroyed after the lock is released; an unknown label sends
// nothing. Unlike close_window, it adds nothing to calls_.
void FakeShell::user_closes_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& entry) { return entry.first == label; });
    if (it == windows_.end())
      return;
    windows_.erase(it);
  }
  send_window_event(label, WindowEventKind::destroyed);
}

// Runs posted_ one item at a time, each outside the lock so work may post more, and that too runs
// in this call: A posting B returns 2 and leaves the queue empty.
int FakeShell::run_posted() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty())
        return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

// ---- inspection ----

std::vector<std::string> FakeShell::calls() const {
  // Each inspector returns a copy taken under the lock, so later calls do not change what the test
  // holds.
  std::lock_guard lock(mutex_);
  return calls_;
}
void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}
std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, window] : windows_) {
    if (name == label)
      return window;
  }
  return std::nullopt;
}
std::optional<FakeShell::Tray> FakeShell::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, tray] : trays_) {
    if (name == id)
      return tray;
  }
  return std::nullopt;
}
std::vector<FakeShell::Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}
std::vector<std::filesystem::path> FakeShell::revealed_files() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}
std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}
int FakeShell::pending_posts() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(posted_.size());
}
bool FakeShell::has_setup() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(setup_);
}

// ---- Shell: registration and loop ----

void FakeShell::set_command_handler(CommandHandler handler) {
  // Replaces any earlier command handler; only one is kept, while menu handlers accumulate.
  record("set_command_handler");
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}
void FakeShell::add_menu_handler(MenuHandler handler) {
  record("add_menu_handler");
  std::lock_guard lock(mutex_);
  menu_handlers_.push_back(std::move(handler));
}
void FakeShell::set_shortcut_handler(ShortcutHandler handler) {
  record("set_shortcut_handler");
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}
void FakeShell::set_second_instance_handler(SecondInstanceHandler handler) {
  record("set_second_instance_handler");
  std::lock_guard lock(mutex_);
  second_instance_handler_ = std::move(handler);
}
void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  record("set_window_event_handler");
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}
void FakeShell::set_run_event_handler(RunEventHandler handler) {
  record("set_run_event_handler");
  std::lock_guard lock(mutex_);
  run_event_handler_ = std::move(handler);
}
void FakeShell::set_tray_host_handler(TrayHostHandler handler) {
  record("set_tray_host_handler");
  std::lock_guard lock(mutex_);
  tray_host_handler_ = std::move(handler);
}

// The fake loop: keeps the hook for `run_setup` and runs it once, like the real loop start,
// returning 0 on success and 1 on failure. Events are driven by the test afterwards.
int FakeShell::run(const std::vector<std::string>& /*args*/, SetupHook setup,
                   std::optional<AppError>* setup_error) {
  // The arguments are ignored. The hook is stored before it runs so run_setup can repeat it, and a
  // failure's error is copied out only when setup_error is non-null.
  record("run");
  {
    std::lock_guard lock(mutex_);
    setup_ = std::move(setup);
  }
  Status status = run_setup();
  if (!status.ok()) {
    if (setup_error)
      *setup_error = status.error();
    return 1;
  }
  return 0;
}

// ---- Shell: windows ----

Status FakeShell::create_window(const WindowOptions& options) {
  record("create_window " + options.label + " " + options.page);
  {
    std::lock_guard lock(mutex_);
    // Fails with a storage error "window" when failure is scripted or the label already exists.
    if (fail_window_ || find_window(options.label))
      return AppError(ErrorCode::storage, "window");
    Window window;
    window.options = options;
    window.visible = options.visible;
    // Starts focused only when both visible and focused are requested.
    window.focused = options.visible && options.focused;
    window.title = options.title;
    window.width = options.width;
    window.height = options.height;
    window.x = options.x;
    window.y = options.y;
    windows_.emplace_back(options.label, std::move(window));
  }
  // A window made visible is shown as soon as its page is there, which is at once.
  if (options.visible)
    send_window_event(options.label, WindowEventKind::shown);
  return ok_status();
}
// Existence checks are not logged in calls_.
bool FakeShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return find_window(label) != nullptr;
}
// Labels come in creation order.
std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : windows_)
    labels.push_back(entry.first);
  return labels;
}
bool FakeShell::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  return window && window->visible;
}
// Leaves focus and minimized state alone, and sends shown even when the window was already
// visible.
bool FakeShell::show_window(std::string_view label) {
  record("show_window " + str(label));
  {
    std::lock_guard lock(mutex_);
    auto* window = find_window(label);
    if (!window)
      return false;
    window->visible = true;
  }
  // Its page is there at once: the window counts as shown.
  send_window_event(std::string(label), WindowEventKind::shown);
  return true;
}
// Hiding also drops focus; no window event is sent.
bool FakeShell::hide_window(std::string_view label) {
  record("hide_window " + str(label));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window) {
    window->visible = false;
    window->focused = false;
  }
  return window != nullptr;
}
bool FakeShell::unminimize_window(std::string_view label) {
  record("unminimize_window " + str(label));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window)
    window->minimized = false;
  return window != nullptr;
}
// Focus is exclusive: every other window loses it.
bool FakeShell::focus_window(std::string_view label) {
  record("focus_window " + str(label));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (!window)
    return false;
  for (auto& entry : windows_)
    entry.second.focused = false;
  window->focused = true;
  return true;
}
// Logs the call, then acts as if the user closed the window, so the destroyed event reaches the
// window-event handler.
bool FakeShell::close_window(std::string_view label) {
  record("close_window " + str(label));
  if (!window_exists(label))
    return false;
  user_closes_window(str(label));
  return true;
}
bool FakeShell::set_window_title(std::string_view label, std::string_view title) {
  record("set_window_title " + str(label) + " " + str(title));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window)
    window->title = str(title);
  return window != nullptr;
}
bool FakeShell::set_window_size(std::string_view label, int width, int height) {
  record("set_window_size " + str(label) + " " + std::to_string(width) + "x" +
         std::to_string(height));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window) {
    window->width = width;
    window->height = height;
  }
  return window != nullptr;
}
bool FakeShell::set_window_position(std::string_view label, int x, int y) {
  record("set_window_position " + str(label) + " " + std::to_string(x) + "," + std::to_string(y));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window) {
    window->x = x;
    window->y = y;
  }
  return window != nullptr;
}
// Every existing window is reported on the first monitor, whatever its position.
std::optional<Monitor> FakeShell::window_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!find_window(label) || monitors_.empty())
    return std::nullopt;
  return monitors_.front();
}

// ---- Shell: pages ----

bool FakeShell::preload_page(std::string_view label) {
  // Succeeds exactly when the window exists; nothing is stored.
  record("preload_page " + str(label));
  return window_exists(label);
}

// Scripts are appended in order to the window, for tests to read back through window().
bool FakeShell::eval_script(std::string_view label, std::string_view script) {
  record("eval_script " + str(label) + " " + str(script));
  std::lock_guard lock(mutex_);
  auto* window = find_window(label);
  if (window)
    window->scripts.push_back(str(script));
  return window != nullptr;
}
// Events for a missing window are dropped and return false; the log line leaves out the payload,
// which is kept in emitted_.
bool FakeShell::emit(std::string_view label, std::string_view name, std::string_view payload) {
  record("emit " + str(label) + " " + str(name));
  std::lock_guard lock(mutex_);
  if (!find_window(label))
    return false;
  emitted_.push_back({str(label), str(name), str(payload)});
  return true;
}

// ---- Shell: monitors ----

std::vector<Monitor> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}
// The first monitor counts as primary; none when the list is empty.
std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (monitors_.empty())
    return std::nullopt;
  return monitors_.front();
}
// The fake has no cursor, so this reports the primary monitor.
std::optional<Monitor> FakeShell::cursor_monitor() {
  return primary_monitor();
}

// ---- Shell: tray ----

Status FakeShell::create_tray(const TrayOptions& options) {
  record("create_tray " + options.id + " " + options.icon);
  std::lock_guard lock(mutex_);
  // Fails with a storage error "tray" when failure is scripted or the id is taken.
  if (fail_tray_ || find_tray(options.id))
    return AppError(ErrorCode::storage, "tray");
  trays_.emplace_back(options.id, Tray{options});
  return ok_status();
}
bool FakeShell::tray_exists(std::string_view id) {
  std::lock_guard lock(mutex_);
  return find_tray(id) != nullptr;
}
bool FakeShell::set_tray_icon(std::string_view id, const std::string& icon) {
  record("set_tray_icon " + str(id) + " " + icon);
  std::lock_guard lock(mutex_);
  auto* tray = find_tray(id);
  if (tray) {
    tray->options.icon = icon;
    // The counters count calls, even ones that set the same value again.
    ++tray->icon_changes;
  }
  return tray != nullptr;
}
bool FakeShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  record("set_tray_tooltip " + str(id) + " " + str(tooltip));
  std::lock_guard lock(mutex_);
  auto* tray = find_tray(id);
  if (tray) {
    tray->options.tooltip = str(tooltip);
    ++tray->tooltip_changes;
  }
  return tray != nullptr;
}
bool FakeShell::set_tray_menu(std::string_view id, const MenuModel& menu) {
  record("set_tray_menu " + str(id));
  std::lock_guard lock(mutex_);
  auto* tray = find_tray(id);
  if (tray)
    tray->options.menu = menu;
  return tray != nullptr;
}
// Every existing tray reports the same configured rect.
std::optional<ScreenRect> FakeShell::tray_rect(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!find_tray(id))
    return std::nullopt;
  return tray_rect_;
}

// ---- Shell: menu bar and policy ----

void FakeShell::set_menu_bar(const MenuModel& menu) {
  record("set_menu_bar");
  std::lock_guard lock(mutex_);
  menu_bar_ = menu;
}
MenuModel FakeShell::menu_bar() {
  std::lock_guard lock(mutex_);
  return menu_bar_;
}
void FakeShell::set_activation_policy(ActivationPolicy policy) {
  record(policy == ActivationPolicy::regular ? "set_activation_policy regular"
                                             : "set_activation_policy accessory");
  std::lock_guard lock(mutex_);
  policy_ = policy;
}
ActivationPolicy FakeShell::activation_policy() {
  std::lock_guard lock(mutex_);
  return policy_;
}

// ---- Shell: shortcuts ----

Status FakeShell::register_shortcut(std::string_view accelerator) {
  // Checks run as invalid, then taken, then registration; registering twice succeeds and is stored
  // once.
  record("register_shortcut " + str(accelerator));
  std::lock_guard lock(mutex_);
  std::string text = str(accelerator);
  if (invalid_.count(text))
    return AppError(ErrorCode::invalid_settings, "invalid");
  if (taken_.count(text))
    return AppError(ErrorCode::invalid_settings, "taken");
  if (std::find(shortcuts_.begin(), shortcuts_.end(), text) == shortcuts_.end())
    shortcuts_.push_back(text);
  return ok_status();
}
Status FakeShell::unregister_shortcut(std::string_view accelerator) {
  record("unregister_shortcut " + str(accelerator));
  std::lock_guard lock(mutex_);
  // Removing an accelerator that is not registered still succeeds.
  std::erase(shortcuts_, str(accelerator));
  return ok_status();
}
Status FakeShell::unregister_all_shortcuts() {
  record("unregister_all_shortcuts");
  std::lock_guard lock(mutex_);
  shortcuts_.clear();
  return ok_status();
}
std::vector<std::string> FakeShell::registered_shortcuts() {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

// ---- Shell: opening, folders, ending ----

Status FakeShell::open_url(std::string_view url) {
  record("open_url " + str(url));
  std::function<Status(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // With failure scripted, the URL is neither passed to the handler nor stored.
    if (fail_url_)
      return AppError(ErrorCode::system_settings);
    handler = url_handler_;
  }
  // The optional handler runs outside the lock, before the URL is appended to urls_.
  if (handler) {
    VELAMARK_TRY(handler(str(url)));
  }
  std::lock_guard lock(mutex_);
  urls_.push_back(str(url));
  return ok_status();
}
Status FakeShell::reveal_file(const std::filesystem::path& path) {
  record("reveal_file " + path.string());
  std::function<void(const std::filesystem::path&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = reveal_handler_;
  }
  // The handler runs outside the lock, then the path is stored; this never fails.
  if (handler)
    handler(path);
  std::lock_guard lock(mutex_);
  revealed_.push_back(path);
  return ok_status();
}
Result<std::filesystem::path> FakeShell::app_config_dir() {
  std::lock_guard lock(mutex_);
  // Whatever set_app_dirs stored; with nothing set, a default-constructed path.
  return config_dir_;
}
Result<std::filesystem::path> FakeShell::app_data_dir() {
  std::lock_guard lock(mutex_);
  return data_dir_;
}
void FakeShell::exit(int code) {
  // Exit requests are only recorded; the test program keeps running.
  record("exit " + std::to_string(code));
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}
void FakeShell::restart() {
  record("restart");
  std::lock_guard lock(mutex_);
  // A restart goes into the same list as exit codes, as kRestartExitCode.
  exits_.push_back(kRestartExitCode);
}

// ---- Shell: main thread ----

bool FakeShell::is_main_thread() {
  // True whatever thread asks.
  return true;
}
void FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Only queued; nothing runs until run_posted.
  posted_.push_back(std::move(work));
}
void FakeShell::post_and_wait(std::function<void()> work) {
  // Runs at once on the calling thread rather than queueing, so it returns after the work is done
  // even though nothing drains posted_.
  work();
}

}  // namespace velamark::testing
