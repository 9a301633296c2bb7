#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/login_item.hpp"
#include "auth/secret_store.hpp"
#include "capture/capture.hpp"
#include "clipboard/clipboard_backend.hpp"
#include "core/result.hpp"
#include "files/services_workflow.hpp"
#include "permissions/screen_permission.hpp"
#include "shell/shell_types.hpp"

namespace velamark {

class App;

// The service this build talks to unless VELAMARK_BASE_URL names another https address.
inline constexpr std::string_view kBuiltInBaseUrl = "https://api.velamark.eu";
inline constexpr std::string_view kBaseUrlVariable = "VELAMARK_BASE_URL";
inline constexpr std::string_view kLoginItemName = "Velamark";
inline constexpr std::string_view kTrayTooltip = "Velamark — protezione dati";
// Refreshes the MIME cache of an applications folder; looked up in PATH.
inline constexpr std::string_view kMimeCacheRefreshProgram = "update-desktop-database";

// The base URL: the variable's value when it begins with "https://" (exact bytes) and is valid
// UTF-8, else the built-in one; every trailing "/" removed.
std::string choose_base_url(const std::optional<std::string>& variable);

// What setup reads from the system; the defaults read the real one, tests hand in their own.
struct SetupEnvironment {
  std::function<std::optional<std::string>(std::string_view)> getenv;
  std::function<std::optional<std::filesystem::path>()> home;
  std::function<std::optional<std::filesystem::path>()> executable;
  std::function<std::optional<std::filesystem::path>()> icon_folder;
  std::function<std::unique_ptr<LoginItem>()> make_login_item;
  // The system's secret store for the account; the program's factory provides it.
  std::function<std::unique_ptr<SecretStore>()> make_secret_store;
  // The system's screen-recording permission.
  std::function<std::shared_ptr<ScreenCaptureAccess>()> make_screen_access;
  // What reads the screen for a screenshot; the program's factory provides it.
  std::function<std::shared_ptr<ScreenReader>()> make_screen_reader;
  // The system clipboard, made for each action and review copy; the program's factory provides
  // it.
  std::function<std::unique_ptr<ClipboardBackend>()> make_clipboard;
  // The platform reported to the pages ("linux" from the Linux layer, "macos" on a Mac).
  std::string platform;
  static SetupEnvironment system();
};

// Where the user's own desktop entries go: $XDG_DATA_HOME/applications, or
// ~/.local/share/applications when the variable is unset or not an absolute path.
std::optional<std::filesystem::path> applications_folder(const SetupEnvironment& env);

// The folders of the file managers' context-menu items, from the XDG variables (an unset or
// relative one counts as unset) and the home folder; `app_data` is the program's data folder.
// None when a folder depends on a home folder that is unknown.
std::optional<ServicesFolders> services_folders(const SetupEnvironment& env,
                                                const std::filesystem::path& app_data);

// The one-time setup on the main thread: settings, account, state, shortcuts, tray, first
// windows, the file managers' entry and the first launch's files. `args` are the process's own
// arguments, program name first.
Status setup_app(App& app, const std::vector<std::string>& args, const SetupEnvironment& env);

// Reopen without a visible window opens the settings; an exit request without a code is
// refused; the final exit wipes the cached session.
void on_run_event(App& app, RunEvent& event);

// Without a tray host the tray icon shows nowhere: once none has come (at start, or after the
// last one went), the settings window opens when no window is visible, as a Reopen does, so
// that the user sees Velamark. A host coming changes nothing: the icon shows itself there.
void on_tray_host_changed(App& app, bool shown);

// Registers the handlers and commands of this layer with the shell (run's steps 2 to 6).
void register_app_handlers(App& app);

}  // namespace velamark
