#include "app/setup.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/account_commands.hpp"
#include "app/account_link.hpp"
#include "app/action_task.hpp"
#include "app/app.hpp"
#include "app/file_flow.hpp"
#include "app/menus.hpp"
#include "app/permission_commands.hpp"
#include "app/review_commands.hpp"
#include "app/settings_file.hpp"
#include "app/shortcuts.hpp"
#include "app/state_commands.hpp"
#include "app/system_login_item.hpp"
#include "app/toasts.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "auth/auth_store.hpp"
#include "core/utf8.hpp"
#include "files/legacy_opener.hpp"
#include "files/protect_args.hpp"
#include "files/services_workflow.hpp"
#include "platform/linux/platform_name.hpp"
#include "platform/linux/x11_screen_capture_access.hpp"

extern char** environ;

namespace velamark {

namespace {

namespace fs = std::filesystem;

// Refreshes the MIME cache of `applications` and lets it run; its output is discarded, and a
// worker reaps it so no zombie is left.
void start_mime_cache_refresh(App& app, const fs::path& applications) {
  const std::string program(kMimeCacheRefreshProgram);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(applications.c_str()),
                  nullptr};
  posix_spawn_file_actions_t streams;
  if (::posix_spawn_file_actions_init(&streams) != 0)
    return;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null",
                                       fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &streams, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&streams);
  if (spawned != 0)
    return;
  app.runtime().spawn([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

// Step 10: a settings file from before version 2 is brought up to date once; a signed-in user
// of the older version is not shown the onboarding or the launch-at-login offer again.
void update_earlier_settings(Settings& settings, const fs::path& path, bool has_session) {
  if (has_session) {
    settings.onboarded = true;
    settings.autostart_offered = true;
  }
  (void)write_settings_file(settings, path);
}

// Step 20: the first run, when nobody is signed in or the onboarding is not finished.
void open_first_run_window(App& app, AppState& state, bool has_session) {
  if (!has_session || !state.settings.lock()->onboarded)
    open_settings_window(app, "");
}

// Step 22: the files handed over with --protect at this launch.
void protect_launch_files(App& app, const std::vector<std::string>& args) {
  const std::vector<std::string> paths = parse_protect_args(args);
  if (!paths.empty() && app.flows().spawn_protect_files)
    app.flows().spawn_protect_files(paths);
}

// The steps of a start with a locked keyring that need the account, on the main thread once the
// user has answered the unlock prompt. Whatever read the account while the prompt was open found
// the keyring locked and took it for nobody signed in: the account is read again, and a settings
// page that is open meanwhile loads again to show it. The work that waited for the account goes
// on (or, refused, fails with the keychain's error). A settings file from before version 2 opens
// its shortcuts pane only now, once it is known whether its user is signed in, so that a signed-in
// user is not shown the onboarding meanwhile.
void continue_after_unlock(App& app, bool unlocked, bool pre_version_2, bool open_shortcuts) {
  auto state = app.state();
  if (!state)
    return;
  wipe_account_cache(*state->auth_store);
  const bool has_session = account_has_session(*state->auth_store);
  state->auth_store->account_gate.open(unlocked ? AccountGate::Answer::readable
                                                : AccountGate::Answer::refused);
  if (pre_version_2)
    update_earlier_settings(*state->settings.lock(), state->settings_path, has_session);
  if (unlocked && app.shell().window_exists(kSettingsLabel))
    app.shell().eval_script(kSettingsLabel, "location.reload()");
  if (open_shortcuts)
    open_settings_window(app, kShortcutsRoute);
  open_first_run_window(app, *state, has_session);
}

// Whether the keyring is locked and, when it is not, whether someone is signed in.
struct AccountAnswer {
  bool locked = false;
  bool has_session = false;
};

// Asks the Secret Service on a worker as soon as the account store exists. The answer can be
// waited for (`wait`), and it is handed to `then` on the main thread when it comes.
class AccountCheck {
 public:
  AccountCheck(App& app, std::shared_ptr<AuthStore> store,
               std::function<void(AccountAnswer)> then) {
    auto promise = std::make_shared<std::promise<AccountAnswer>>();
    answer_ = promise->get_future();
    app.runtime().spawn(
        [&app, promise, store = std::move(store), then = std::move(then)]() mutable {
          AccountAnswer answer;
          answer.locked = store->secret_store().locked();
          answer.has_session = !answer.locked && account_has_session(*store);
          promise->set_value(answer);
          app.shell().post([answer, then = std::move(then)] { then(answer); });
        });
  }

  const AccountAnswer& wait() {
    if (!known_) {
      try {
        known_ = answer_.get();
      } catch (const std::future_error&) {
        known_ = AccountAnswer{};  // never asked (the runtime was closing): a keyring not read
      }
    }
    return *known_;
  }

 private:
  std::future<AccountAnswer> answer_;
  std::optional<AccountAnswer> known_;
};

// Steps 20 and 21, once the account is known: the first-run window (or, with a locked keyring,
// the unlock prompt, which the steps that need the account follow) and the file managers' items.
struct LateSteps {
  bool pre_version_2 = false;
  // The shortcuts pane that step 15 left for the answer of the unlock prompt.
  std::shared_ptr<bool> open_shortcuts = std::make_shared<bool>(false);
  std::optional<fs::path> applications;
  std::optional<ServicesFolders> services;
  std::optional<fs::path> executable;
};

void run_late_steps(App& app, const LateSteps& steps, const AccountAnswer& account) {
  auto state = app.state();
  if (!state)
    return;
  // 20. First run: nobody signed in, or the onboarding not finished.
  if (account.locked) {
    state->auth_store->secret_store().unlock(
        [&app, pre_version_2 = steps.pre_version_2,
         open_shortcuts = *steps.open_shortcuts](bool unlocked) {
          app.shell().post([&app, unlocked, pre_version_2, open_shortcuts] {
            continue_after_unlock(app, unlocked, pre_version_2, open_shortcuts);
          });
        });
  } else {
    state->auth_store->account_gate.open(AccountGate::Answer::readable);
    open_first_run_window(app, *state, account.has_session);
  }

  // 21. The "Apri con" entry of earlier versions made Velamark the default application of the
  // six file kinds wherever the user had chosen none, so that opening a file uploaded it: it is
  // removed, and the folder's MIME cache forgets it.
  if (steps.applications && remove_legacy_opener(*steps.applications))
    start_mime_cache_refresh(app, *steps.applications);
  // "Proteggi con Velamark" in the context menu of each file manager, through its own
  // mechanism; they read their folders themselves, so nothing needs refreshing.
  if (steps.services && steps.executable)
    (void)install_services_workflow(*steps.services, *steps.executable);
}

// What a Reopen does, and what the user gets where no tray host shows the icon.
void open_settings_unless_a_window_shows(App& app) {
  for (const std::string& label : app.shell().window_labels()) {
    if (app.shell().is_window_visible(label))
      return;
  }
  open_settings_window(app, "");
}

}  // namespace

std::optional<fs::path> applications_folder(const SetupEnvironment& env) {
  if (auto data_home = env.getenv("XDG_DATA_HOME"); data_home && data_home->starts_with('/'))
    return fs::path(*data_home) / "applications";
  if (auto home = env.home())
    return *home / ".local" / "share" / "applications";
  return std::nullopt;
}

std::optional<ServicesFolders> services_folders(const SetupEnvironment& env,
                                                const fs::path& app_data) {
  // An XDG variable that is unset, empty or relative counts as unset.
  auto absolute = [&](std::string_view name) -> std::optional<fs::path> {
    auto value = env.getenv(name);
    if (value && value->starts_with('/'))
      return fs::path(*value);
    return std::nullopt;
  };
  const auto home = env.home();
  const auto data_home = absolute("XDG_DATA_HOME");
  const auto config_home = absolute("XDG_CONFIG_HOME");
  if ((!data_home || !config_home) && !home)
    return std::nullopt;
  ServicesFolders folders;
  folders.data_home = data_home ? *data_home : *home / ".local" / "share";
  folders.config_home = config_home ? *config_home : *home / ".config";
  folders.app_data = app_data;
  const std::string dirs = env.getenv("XDG_CONFIG_DIRS").value_or("");
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    if (end > start && dirs[start] == '/')
      folders.config_dirs.emplace_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  if (folders.config_dirs.empty())
    folders.config_dirs.emplace_back("/etc/xdg");
  return folders;
}

std::string choose_base_url(const std::optional<std::string>& variable) {
  std::string url(kBuiltInBaseUrl);
  if (variable && is_valid_utf8(*variable) && variable->starts_with("https://"))
    url = *variable;
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

SetupEnvironment SetupEnvironment::system() {
  SetupEnvironment env;
  env.getenv = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
      return std::nullopt;
    return std::string(value);
  };
  const LoginItemEnvironment login = LoginItemEnvironment::system();
  env.home = login.home;
  env.executable = login.executable;
  env.icon_folder = tray_icon_folder;
  env.make_login_item = [login] {
    return std::make_unique<SystemLoginItem>(std::string(kLoginItemName), login);
  };
  env.make_screen_access = [] { return std::make_shared<X11ScreenCaptureAccess>(); };
  env.platform = std::string(kSystemPlatform);
  return env;
}

Status setup_app(App& app, const std::vector<std::string>& args, const SetupEnvironment& env) {
  Shell& shell = app.shell();
  // 1. No Dock icon until a window needs one.
  shell.set_activation_policy(ActivationPolicy::accessory);

  // 2. The per-application folders.
  VELAMARK_ASSIGN_OR_RETURN(const fs::path config_dir, shell.app_config_dir());
  VELAMARK_ASSIGN_OR_RETURN(const fs::path data_dir, shell.app_data_dir());

  // 3-5. settings.json: read, migrated, validated; defaults whenever it is unusable.
  const fs::path settings_path = config_dir / kSettingsFileName;
  StartupSettings startup = load_startup_settings(settings_path);
  Settings settings = startup.settings;

  // 6. The service's base URL.
  const std::string base_url = choose_base_url(env.getenv(kBaseUrlVariable));

  // 7-9. The HTTP client, the account store and whether someone is signed in. The Secret
  // Service is asked on a worker while start-up goes on, so that the tray icon does not wait
  // for it: a settings file from before version 2 waits for the answer at step 10; steps 20 to
  // 22, which need it too, follow it in the loop. A locked keyring is not waited for either:
  // the desktop's prompt asks the user to unlock it, and the steps that need the account follow
  // the answer.
  auto account_built = build_account_link(base_url, env.make_secret_store());
  if (!account_built.ok())
    std::abort();  // with fixed settings the client always builds
  AccountLink account = std::move(account_built).value();
  // What needs the account waits until it is read (and, locked, until the user has answered).
  account.auth_store->account_gate.hold();
  LateSteps late{.pre_version_2 = startup.pre_version_2,
                 .applications = applications_folder(env),
                 .services = services_folders(env, data_dir),
                 .executable = env.executable()};
  std::shared_ptr<bool> open_shortcuts_later = late.open_shortcuts;
  AccountCheck account_check(
      app, account.auth_store,
      [&app, late = std::move(late)](AccountAnswer answer) { run_late_steps(app, late, answer); });

  // 10. A settings file from before version 2.
  if (startup.pre_version_2 && !account_check.wait().locked)
    update_earlier_settings(settings, settings_path, account_check.wait().has_session);

  // 11. The restore contexts, as stored (neither expired nor capped here).
  ContextStore contexts = ContextStore::load(data_dir / kContextsFileName);

  // 12-14. The tracker, the login item and the state.
  auto state = std::make_shared<AppState>();
  state->auth_store = account.auth_store;
  state->net_client = account.net_client;
  state->api_base = base_url;
  state->request_auth = account.auth_store;
  state->context_store.lock().store() = std::move(contexts);
  *state->settings.lock() = settings;
  state->settings_path = settings_path;
  state->activity_tracker = std::make_shared<ActivityTracker>(app.runtime().shared_clock());
  state->base_url = base_url;
  state->platform = env.platform;
  state->login_item_handle = env.make_login_item();
  state->screen_access = env.make_screen_access();
  if (env.make_screen_reader)
    state->screen_reader = env.make_screen_reader();
  state->make_clipboard = env.make_clipboard;
  state->migrated = startup.migrated;
  app.manage(state);

  // 15. The shortcuts; a problem (or replaced old defaults) opens their pane, for an earlier
  // version's settings with a locked keyring once the user has answered its prompt.
  const Status registered = register_shortcuts(app, settings, nullptr);
  if (!registered.ok() || startup.migrated) {
    if (startup.pre_version_2 && account_check.wait().locked)
      *open_shortcuts_later = true;
    else
      open_settings_window(app, kShortcutsRoute);
  }

  // 16. The tray icon "main" with the idle picture, the tooltip and the menu.
  const auto folder = env.icon_folder();
  if (!folder)
    return AppError(ErrorCode::storage, "tray_icon");
  VELAMARK_TRY(write_tray_icons(*folder, TrayIconSet::idle));
  app.set_icon_dir(*folder);
  TrayOptions tray;
  tray.id = std::string(kMainTrayId);
  tray.icon_folder = folder->string();
  tray.icon = tray_icon_name(TrayIconKind::idle);
  tray.tooltip = std::string(kTrayTooltip);
  tray.menu = build_tray_menu(settings);
  VELAMARK_TRY(shell.create_tray(tray));
  shell.add_menu_handler([&app](const std::string& id) { on_tray_menu_event(app, id); });
  // The busy and failed pictures, which the indicator shows later, are written beside the
  // start; one that is not there yet leaves the icon as it is when its state comes (see
  // MainTrayTarget).
  app.runtime().spawn([folder = *folder] { (void)write_tray_icons(folder, TrayIconSet::others); });

  // 17-18. The toast window ahead of the first toast, then the Dock.
  (void)toast_window(app);
  update_dock_visibility(app, std::nullopt);

  // 19. The tray indicator, for the life of the process.
  spawn_activity_indicator(app);

  // 20-21 follow the account's answer (run_late_steps).

  // 22. Files handed over with --protect at this launch; their requests wait for the account.
  protect_launch_files(app, args);
  return ok_status();
}

void on_run_event(App& app, RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::reopen:
      open_settings_unless_a_window_shows(app);
      break;
    case RunEventKind::exit_requested:
      // Closing the last window asks to exit without a code: the application stays in the tray.
      if (!event.exit_code)
        event.prevent_exit = true;
      break;
    case RunEventKind::exit:
      if (auto state = app.state(); state && state->auth_store) {
        // An unlock prompt must not outlive the program that asked for it.
        state->auth_store->secret_store().dismiss_unlock();
        // Work still waiting for the account ends rather than holding the ending up.
        state->auth_store->account_gate.open(AccountGate::Answer::refused);
        wipe_account_cache(*state->auth_store);
      }
      break;
  }
}

void on_tray_host_changed(App& app, bool shown) {
  if (!shown && app.state())
    open_settings_unless_a_window_shows(app);
}

void register_app_handlers(App& app) {
  Shell& shell = app.shell();
  shell.set_menu_bar(build_app_menu());
  shell.add_menu_handler([&app](const std::string& id) { on_app_menu_event(app, id); });
  shell.set_second_instance_handler(
      [&app](std::vector<std::string> second_args, std::filesystem::path cwd) {
        app.runtime().spawn(
            [&app, second_args = std::move(second_args), cwd = std::move(cwd)]() mutable {
              if (app.flows().on_second_instance)
                app.flows().on_second_instance(std::move(second_args), std::move(cwd));
            });
      });
  shell.set_shortcut_handler([&app](const std::string& accelerator, bool pressed) {
    on_shortcut(app, accelerator, pressed);
  });
  shell.set_window_event_handler([&app](const WindowEvent& event) { on_window_event(app, event); });
  shell.set_command_handler([&app](const std::string& window, const std::string& command,
                                   const std::string& args_json, const PageReply& reply) {
    return dispatch_command(app, window, command, args_json, reply);
  });
  shell.set_run_event_handler([&app](RunEvent& event) { on_run_event(app, event); });
  shell.set_tray_host_handler([&app](bool shown) { on_tray_host_changed(app, shown); });
  register_shortcut_commands(app.commands());
  register_toast_commands(app.commands());
  register_state_commands(app.commands());
  register_account_commands(app.commands());
  register_permission_commands(app.commands());
  register_review_commands(app.commands());
  register_action_flows(app);
  register_file_flows(app);
}

}  // namespace velamark
