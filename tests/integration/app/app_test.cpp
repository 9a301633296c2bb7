// The application core on the real shell: start-up into the tray, the settings window, the page
// bridge, global shortcuts and second launches.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/menus.hpp"
#include "app/shortcuts.hpp"
#include "app/toasts.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "app_harness.hpp"
#include "integration/shell/fake_tray_host.hpp"
#include "program.hpp"

extern char** environ;

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

TEST(AppOnShell, StartsIntoTheTrayOpensSettingsAndStaysAfterItsLastWindowCloses) {
  // A tray host shows the icon, so nothing opens again once the settings window is closed.
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  AppHarness h;
  h.write_settings("Control+Alt+Super+A", "Control+Alt+Super+B", "Control+Alt+Super+C");
  bool settings_at_start = false, tray_at_start = false, toast_hidden = false;
  bool alive_after_close = false, tray_after_close = false;
  ActivationPolicy policy_after_close = ActivationPolicy::regular;
  std::vector<std::string> labels_after_close;
  int code = h.run([&] {
    Shell& shell = h.shell();
    tray_at_start = shell.tray_exists("main");
    toast_hidden = shell.window_exists("toast") && !shell.is_window_visible("toast");
    h.meanwhile([&] {
      Shell& shell = h.shell();
      // The first-run window follows the Secret Service's answer, a moment after setup.
      settings_at_start = wait_for(
          [&] { return shell.window_exists("settings") && shell.is_window_visible("settings"); },
          20s);
      shell.close_window("settings");
      // Watched for the time a missing tray host would take to open the window again.
      (void)holds_for(
          [&] {
            labels_after_close = shell.window_labels();
            return labels_after_close == std::vector<std::string>{"toast"};
          },
          3s);
      // The loop still runs after the last page window closed.
      shell.post_and_wait([&] { alive_after_close = true; });
      tray_after_close = shell.tray_exists("main");
      policy_after_close = shell.activation_policy();
      shell.post([&] { handle_menu_id(*h.app, "quit"); });
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(settings_at_start);
  EXPECT_TRUE(tray_at_start);
  EXPECT_TRUE(toast_hidden);
  EXPECT_TRUE(alive_after_close);
  EXPECT_TRUE(tray_after_close);
  EXPECT_EQ(labels_after_close, std::vector<std::string>{"toast"});
  EXPECT_EQ(policy_after_close, ActivationPolicy::accessory);
}

// Run in a page: once its script is up, wraps the event entry point so that each event is
// reported through a command, calls suspend_shortcuts over the bridge and reports its reply.
constexpr const char* kPageProbe = R"js(
if (typeof window.__velamarkEvent === 'function' && !window.__probe) {
  window.__probe = true;
  const call = (cmd, args) =>
      window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd, args}));
  const original = window.__velamarkEvent;
  window.__velamarkEvent = (name, payload) => {
    call('set_title', {title: JSON.stringify({event: name, payload})});
    return original(name, payload);
  };
  call('suspend_shortcuts', {})
      .then(r => call('set_title', {title: JSON.stringify({suspend: r})}))
      .catch(e => call('set_title', {title: JSON.stringify({suspend_error: e.message})}));
}
)js";

TEST(AppOnShell, PageCallsCommandsOverTheBridgeAndReceivesTheToastEvent) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+D", "Control+Alt+Super+E", "Control+Alt+Super+F");
  std::mutex mutex;
  std::vector<Json> reports;
  std::atomic<bool> suspended_seen{false};
  const ToastPayload toast{Action::protect, true, std::nullopt, 2, {{"EMAIL", 2}}, {}};
  // The page's call suspends the shortcuts: seen as the command returns. (Later the settings
  // window, open since the start, takes them up again whenever it loses the focus, which on a
  // display without a window manager follows the pointer and the windows coming on screen.)
  const CommandBody suspend = *h.app->commands().find("suspend_shortcuts");
  h.app->commands().add("suspend_shortcuts", [&, suspend](CommandCall& call) {
    CommandResult result = suspend(call);
    suspended_seen =
        h.app->state()->shortcuts_suspended.load() && h.shell().registered_shortcuts().empty();
    return result;
  });
  // The probe reports through a command body of its own.
  h.app->commands().add("set_title", [&](CommandCall& call) -> CommandResult {
    auto title = call.text("title");
    if (!title)
      return Json(nullptr);
    Json report = parse_json_strict(*title).value_or(Json());
    // The pages set their own titles too (plain text): only the probe's reports count.
    if (!report.is_object())
      return Json(nullptr);
    std::lock_guard lock(mutex);
    reports.push_back(report);
    if (report.contains("suspend"))
      h.app->runtime().spawn([&] { show_toast(*h.app, toast); });
    // The toast shown at the start may reach the page after the spy was installed; the test
    // ends on the toast that followed the suspension.
    if (report.contains("event") && report["event"] == "toast" && suspended_seen)
      h.shell().exit(0);
    return Json(nullptr);
  });
  std::unique_ptr<std::thread> poller;
  std::atomic<bool> stop_polling{false};
  int code = h.run([&] {
    // On screen, the toast page runs at full speed while it is probed.
    h.app->runtime().spawn([&] { show_toast(*h.app, toast); });
    poller = std::make_unique<std::thread>([&] {
      while (!stop_polling) {
        h.shell().post([&] { h.shell().eval_script("toast", kPageProbe); });
        std::this_thread::sleep_for(100ms);
      }
    });
  });
  stop_polling = true;
  poller->join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(suspended_seen);
  std::lock_guard lock(mutex);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_NE(std::find(reports.begin(), reports.end(), Json::parse(R"({"suspend":"null"})")),
            reports.end());
  const Json& event = reports.back();
  EXPECT_EQ(event["event"], "toast");
  EXPECT_EQ(event["payload"], serialize_toast(toast));
}

TEST(AppOnShell, PressedShortcutStartsItsActionAndAHeldOneIsTaken) {
  // Another X client holds Control+Alt+Super+L before the start.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t grabber = start_program({X11_GRABBER_PROGRAM, "l"}, {}, fds[1]);
  ASSERT_GT(grabber, 0);
  close(fds[1]);
  char ready[8] = {};
  ASSERT_GT(read(fds[0], ready, sizeof ready - 1), 0);
  close(fds[0]);

  AppHarness h;
  h.write_settings("Control+Alt+Super+J", "Control+Alt+Super+K", "Control+Alt+Super+L");
  std::mutex mutex;
  std::vector<Action> started;
  std::optional<AppError> setup_failure, retry_failure;
  std::vector<std::string> registered_at_start;
  std::string settings_page;
  h.app->flows().spawn_action = [&](Action action) {
    std::lock_guard lock(mutex);
    started.push_back(action);
    // Time for the releases to arrive (they must start nothing), then the end.
    if (started.size() == 2)
      h.later(400ms, [&] { h.shell().exit(0); });
  };
  std::thread keys;
  int code = h.run([&] {
    registered_at_start = h.shell().registered_shortcuts();
    // The held combination made setup open the shortcuts pane; registering again says why.
    settings_page = h.shell().window_exists("settings") ? "open" : "";
    const Settings settings = h.app->state()->settings.copy();
    Status again = register_shortcuts(*h.app, settings, nullptr);
    if (!again.ok())
      retry_failure = again.error();
    keys = std::thread([&] {
      std::system("xdotool key ctrl+alt+super+j");
      std::system("xdotool key ctrl+alt+super+k");
    });
  });
  keys.join();
  kill(grabber, SIGTERM);
  wait_exit(grabber, 5s);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(registered_at_start,
            (std::vector<std::string>{"Control+Alt+Super+J", "Control+Alt+Super+K"}));
  ASSERT_TRUE(retry_failure);
  EXPECT_EQ(*retry_failure, AppError(ErrorCode::invalid_settings, "taken:shortcut_screenshot"));
  EXPECT_EQ(settings_page, "open");
  std::lock_guard lock(mutex);
  // One action per press: the releases start nothing.
  EXPECT_EQ(started, (std::vector<Action>{Action::protect, Action::restore}));
}

TEST(AppOnShell, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+M", "Control+Alt+Super+N", "Control+Alt+Super+O");
  std::vector<std::string> handed;
  bool on_worker = false;
  int second_status = -2;
  h.app->flows().on_second_instance = [&](std::vector<std::string> args, std::filesystem::path) {
    on_worker = !h.shell().is_main_thread();
    h.shell().post([&, args] {
      handed = args;
      h.shell().exit(0);
    });
  };
  std::thread second;
  int code = h.run([&] {
    second = std::thread([&] {
      pid_t pid = start_program({SHELL_INSTANCE_PROGRAM, "--protect", "/tmp/relazione.pdf"},
                                {"VELAMARK_TEST_APP_ID=" + h.app_id()});
      second_status = pid > 0 ? wait_exit(pid, 20s) : -3;
    });
  });
  second.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(second_status, 0);
  EXPECT_TRUE(on_worker);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[1], "--protect");
  EXPECT_EQ(handed[2], "/tmp/relazione.pdf");
}

TEST(AppOnShell, TrayIndicatorShowsWorkAndFailureOnTheTrayIcon) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+X", "Control+Alt+Super+Y", "Control+Alt+Super+Z");
  bool busy = false, idle_again = false, failed = false;
  std::thread watcher;
  int code = h.run([&] {
    watcher = std::thread([&] {
      const pid_t self = getpid();
      {
        auto work = activity_begin(h.app->state()->activity_tracker, 0ms);
        busy = window_titled(self, "Velamark — analisi in corso…");
      }
      idle_again = window_titled(self, "Velamark — protezione dati");
      activity_mark_error(*h.app->state(), ErrorCode::network);
      failed = window_titled(self, "Velamark — analisi non riuscita");
      h.shell().post([&] { h.shell().exit(0); });
    });
  });
  watcher.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(idle_again);
  EXPECT_TRUE(failed);
}

// The program itself: it starts, shows its tray icon and settings window, keeps running when a
// second launch hands it a file, and ends on a termination request.
// The environment that gives the program `home` as its home folder, whose settings file holds
// these three shortcuts (on keys that no other test uses).
std::vector<std::string> program_home(const TempDir& home, const std::string& protect,
                                      const std::string& restore, const std::string& screenshot) {
  const auto config = home / ".config";
  std::filesystem::create_directories(config / "it.velamark.desktopapp");
  Settings settings = default_settings();
  settings.shortcut_protect = protect;
  settings.shortcut_restore = restore;
  settings.shortcut_screenshot = screenshot;
  EXPECT_TRUE(
      write_settings_file(settings, config / "it.velamark.desktopapp" / "settings.json").ok());
  return {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + config.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string()};
}

TEST(Program, StartsShowsItsWindowsAndTakesASecondLaunch) {
  TempDir home;
  const std::vector<std::string> env =
      program_home(home, "Control+Alt+Super+U", "Control+Alt+Super+V", "Control+Alt+Super+W");
  pid_t first = start_program({VELAMARK_PROGRAM}, env);
  ASSERT_GT(first, 0);
  // Other tests show windows with the same titles: look only at this process's windows.
  EXPECT_TRUE(page_window_shown(first, "settings"));
  EXPECT_TRUE(window_titled(first, "Velamark — protezione dati"));

  pid_t second = start_program({VELAMARK_PROGRAM, "--protect", "/tmp/nonexistent.pdf"}, env);
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 20s), 0);
  EXPECT_EQ(wait_exit(first, 500ms), -1);  // still running

  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 20s), 0);
}

// Opening a file must never hand it to Velamark. An earlier version's "Apri con" entry, which
// made Velamark the default for the six kinds where the user had chosen none, is removed at the
// next start and the MIME cache refreshed, so that the editor the user has stays the default;
// someone else's entry of the same name is left alone.
TEST(Program, IsNeverTheOpenerOfAFile) {
  TempDir home;
  const std::vector<std::string> env =
      program_home(home, "Shift+Alt+Super+1", "Shift+Alt+Super+2", "Shift+Alt+Super+3");
  const auto applications = home / "data" / "applications";
  const auto legacy = applications / "it.velamark.desktopapp.protect.desktop";
  const std::vector<std::string> kinds = {
      "image/png",  "image/jpeg",
      "image/webp", "application/pdf",
      "text/plain", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"};
  std::string kind_list;
  for (const auto& kind : kinds)
    kind_list += kind + ";";
  auto write_text = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  auto read_text = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::filesystem::create_directories(applications);
  // The user's editor, registered for the six kinds and never started (GIO is only asked).
  write_text(applications / "editor.desktop",
             "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %F\n"
             "MimeType=" +
                 kind_list + "\n");
  write_text(legacy, "[Desktop Entry]\nType=Application\nName=Proteggi con Velamark\nExec=" +
                         std::string(VELAMARK_PROGRAM) +
                         " --protect %f\nIcon=it.velamark.desktopapp\nMimeType=" + kind_list +
                         "\nNoDisplay=true\nTerminal=false\n");
  ASSERT_EQ(std::system(("update-desktop-database '" + applications.string() + "'").c_str()), 0);
  ASSERT_NE(read_text(applications / "mimeinfo.cache").find("protect.desktop"), std::string::npos);

  auto start_and_stop = [&] {
    const pid_t pid = start_program({VELAMARK_PROGRAM}, env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(window_titled(pid, "Velamark — protezione dati"));
    // A second launch is answered once start-up is over.
    const pid_t second = start_program({VELAMARK_PROGRAM}, env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_exit(second, 20s), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 20s), 0);
  };
  start_and_stop();
  EXPECT_FALSE(std::filesystem::exists(legacy));
  // The refresh runs on its own; the cache is rewritten a moment later.
  EXPECT_TRUE(wait_for(
      [&] {
        const std::string cache = read_text(applications / "mimeinfo.cache");
        return cache.find("protect.desktop") == std::string::npos &&
               cache.find("text/plain=editor.desktop;") != std::string::npos;
      },
      10s))
      << read_text(applications / "mimeinfo.cache");
  // Whatever Velamark wrote, no applications folder of the user holds a MIME claim of its own.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (entry.path().parent_path().filename() == "applications" &&
        entry.path() != applications / "editor.desktop" &&
        entry.path().filename() != "mimeinfo.cache")
      ADD_FAILURE() << "written into an applications folder: " << entry.path();
  }
  for (const auto& kind : kinds) {
    const std::string answer =
        // Asked as the user's own desktop would be: without the test session's stand-in
        // opener, which its system folders name as the default of these kinds.
        command_output("env XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CONFIG_HOME='" +
                       (home / ".config").string() +
                       "' XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg"
                       " gio mime " +
                       kind);
    EXPECT_NE(answer.find("Default application for “" + kind + "”: editor.desktop"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("velamark"), std::string::npos) << answer;
  }

  // An entry of that name that Velamark did not write stays as it is.
  const std::string foreign =
      "[Desktop Entry]\nType=Application\nName=Mio\nExec=mio %f\nMimeType=text/plain;\n";
  write_text(legacy, foreign);
  start_and_stop();
  EXPECT_EQ(read_text(legacy), foreign);
}

// The file managers' items on the real program: written at the first start for the running
// executable, left untouched by the next start, and written again when the program runs from
// another place.
TEST(Program, FileManagerItemsAreWrittenOnceAndAgainWhenTheProgramMoves) {
  TempDir home;
  const std::vector<std::string> env =
      program_home(home, "Shift+Alt+Super+4", "Shift+Alt+Super+5", "Shift+Alt+Super+6");
  const auto script = home / "data" / "nautilus" / "scripts" / "Proteggi con Velamark";
  const auto uca = home / ".config" / "Thunar" / "uca.xml";
  auto start_and_stop = [&](const std::string& program) {
    const pid_t pid = start_program({program}, env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(window_titled(pid, "Velamark — protezione dati"));
    // A second launch is answered once start-up is over.
    const pid_t second = start_program({program}, env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_exit(second, 20s), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 20s), 0);
  };
  auto read_text = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto stat_of = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  };

  start_and_stop(VELAMARK_PROGRAM);
  EXPECT_NE(read_text(script).find("exec '" + std::string(VELAMARK_PROGRAM) + "' \"$@\""),
            std::string::npos)
      << read_text(script);
  EXPECT_NE(read_text(uca).find("<unique-id>it.velamark.desktopapp.protect</unique-id>"),
            std::string::npos);
  const struct stat written = stat_of(script), uca_written = stat_of(uca);

  start_and_stop(VELAMARK_PROGRAM);
  const struct stat kept = stat_of(script), uca_kept = stat_of(uca);
  EXPECT_EQ(kept.st_ino, written.st_ino);
  EXPECT_EQ(kept.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  EXPECT_EQ(uca_kept.st_ino, uca_written.st_ino);

  const auto moved = home / "moved" / "velamark";
  std::filesystem::create_directories(moved.parent_path());
  std::error_code linked;
  std::filesystem::create_hard_link(VELAMARK_PROGRAM, moved, linked);
  if (linked)
    std::filesystem::copy_file(VELAMARK_PROGRAM, moved);
  start_and_stop(moved.string());
  EXPECT_NE(read_text(script).find("exec '" + moved.string() + "' \"$@\""), std::string::npos)
      << read_text(script);
}

}  // namespace
}  // namespace velamark::testing
