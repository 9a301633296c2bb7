// The windows' pages on the real shell: no web process while no window has been shown; a toast
// whose page is made when it is shown draws the right outcome at the right size; the web
// processes end once no window has been on screen for the release delay; a toast shown after
// that works as before; the program, its symbols bound at load, maps no web engine until a
// window is shown.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/settings_file.hpp"
#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "auth/stored_session.hpp"
#include "core/json.hpp"
#include "integration/shell/fake_tray_host.hpp"
#include "platform/linux/keychain_store.hpp"
#include "program.hpp"
#include "support/temp_dir.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReleaseDelay = 3s;

// The names of the children of `parent` (this process by default) that are web engine
// processes.
// The page helper among `parent`'s children and the web processes among the helper's, by name.
std::vector<std::string> web_processes(pid_t parent = getpid()) {
  struct Process {
    long pid = 0, parent = 0;
    std::string name;
  };
  std::vector<Process> all;
  DIR* proc = opendir("/proc");
  if (!proc)
    return {};
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    Process process;
    std::string state;
    // "PID (NAME) STATE PPID ...": the names here have no blanks.
    if (stat >> process.pid >> process.name >> state >> process.parent)
      all.push_back(process);
  }
  closedir(proc);
  std::vector<long> helpers;
  std::vector<std::string> found;
  for (const Process& process : all) {
    if (process.parent == parent && process.name == "(velamark-web)") {
      helpers.push_back(process.pid);
      found.push_back(process.name);
    }
  }
  for (const Process& process : all) {
    if (process.name.starts_with("(WebKit") &&
        std::find(helpers.begin(), helpers.end(), process.parent) != helpers.end())
      found.push_back(process.name);
  }
  return found;
}

// Reports the toast card's text, once the page has drawn one, through set_title (which the
// toast page never calls itself), whose body the test replaces.
constexpr const char* kCardProbe = R"js(
if (document.querySelector('.toast'))
  window.webkit.messageHandlers.velamark.postMessage(JSON.stringify({cmd: 'set_title',
      args: {title: JSON.stringify({card: document.querySelector('.toast').textContent})}}));
)js";

std::string toast_geometry() {
  const std::string shown = windows_shown(getpid(), "^Velamark$");
  if (shown.empty())
    return {};
  return command_output("xdotool getwindowgeometry --shell " + shown.substr(0, shown.find('\n')) +
                        " 2>/dev/null");
}

// What the user saw of one toast.
struct Seen {
  std::string card;      // the text of the drawn card
  std::string geometry;  // place and size of the window on screen
  std::vector<std::string> processes;
};

class PagesOnDemand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.owned());
    h.write_settings("Control+Alt+Super+G", "Control+Alt+Super+H", "Control+Alt+Super+I", true);
    h.sign_in();
    h.app->commands().add("set_title", [this](CommandCall& call) -> CommandResult {
      const Json report = parse_json_strict(call.text("title").value_or("")).value_or(Json());
      std::lock_guard lock(mutex);
      if (report.is_object())
        card = report.value("card", "");
      return Json(nullptr);
    });
  }

  // Shows `toast` and waits until the window is on screen with a card that holds `text`.
  Seen show(const ToastPayload& toast, const std::string& text, const std::string& geometry) {
    {
      std::lock_guard lock(mutex);
      card.clear();
    }
    h.app->runtime().spawn([this, toast] { show_toast(*h.app, toast); });
    Seen seen;
    // The first one loads the page module and starts the web process: slow on a loaded machine.
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
      h.shell().post([this] { h.shell().eval_script("toast", kCardProbe); });
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard lock(mutex);
        seen.card = card;
      }
      seen.geometry = toast_geometry();
      if (seen.card.find(text) != std::string::npos &&
          seen.geometry.find(geometry) != std::string::npos)
        break;
    }
    seen.processes = web_processes();
    return seen;
  }

  FakeTrayHost host;  // the tray icon is shown: nothing opens at start
  AppHarness h{kReleaseDelay};
  std::mutex mutex;
  std::string card;
};

TEST_F(PagesOnDemand, AToastMadeWhenShownIsRightAndItsWebProcessEndsAfterTheReleaseDelay) {
  const ToastPayload protected_text{
      Action::protect, true, std::nullopt, 3, {{"PERSON", 2}, {"EMAIL", 1}}, {}};
  const ToastPayload no_permission{Action::screenshot, false, "capture_permission", 0, {}, {}};
  std::vector<std::string> before_any;
  Seen first, again;
  std::vector<std::string> while_hidden;
  std::optional<std::chrono::milliseconds> released_after;
  std::thread driver;
  const int code = h.run(
      [&] {
        driver = std::thread([&] {
          // Nothing has been shown: no web process is started meanwhile (the page module may not
          // even be loaded).
          (void)holds_for(
              [&] {
                before_any = web_processes();
                return before_any.empty();
              },
              1s);
          first = show(protected_text, "Protetti: 2 nomi, 1 email.", "WIDTH=360\nHEIGHT=92\n");
          h.shell().hide_window("toast");
          const auto hidden = Clock::now();
          while_hidden = web_processes();
          while (Clock::now() - hidden < kReleaseDelay + 30s) {
            if (web_processes().empty()) {
              released_after =
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hidden);
              break;
            }
            std::this_thread::sleep_for(50ms);
          }
          again = show(no_permission, "Manca il permesso di registrazione schermo per Velamark.",
                       "WIDTH=360\nHEIGHT=128\n");
          h.shell().exit(0);
        });
      },
      100s);  // two toasts made and the release delay, each within its own bound
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(before_any.empty()) << ::testing::PrintToString(before_any);

  EXPECT_NE(first.card.find("Testo protetto negli appunti"), std::string::npos) << first.card;
  EXPECT_NE(first.card.find("Protetti: 2 nomi, 1 email."), std::string::npos) << first.card;
  EXPECT_NE(first.geometry.find("X=904\nY=36\nWIDTH=360\nHEIGHT=92\n"), std::string::npos)
      << first.geometry;
  EXPECT_FALSE(first.processes.empty());

  // Hidden, the page stays for the release delay, then goes with its processes.
  EXPECT_FALSE(while_hidden.empty());
  ASSERT_TRUE(released_after.has_value()) << "the web processes did not end";
  EXPECT_GE(*released_after, kReleaseDelay - 100ms);

  // Shown again, the toast makes its page anew: the bridge answers it the stored toast.
  EXPECT_NE(again.card.find("Screenshot protetto"), std::string::npos) << again.card;
  EXPECT_NE(again.card.find("Manca il permesso di registrazione schermo per Velamark."),
            std::string::npos)
      << again.card;
  EXPECT_NE(again.card.find("Apri impostazioni"), std::string::npos) << again.card;
  EXPECT_NE(again.geometry.find("X=904\nY=36\nWIDTH=360\nHEIGHT=128\n"), std::string::npos)
      << again.geometry;
  EXPECT_FALSE(again.processes.empty());
}

// The libraries of the web engine that a process has mapped, by the start of their names.
std::vector<std::string> web_libraries(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  const std::string maps(std::istreambuf_iterator<char>(file), {});
  std::vector<std::string> found;
  for (const char* library : {"/libwebkit2gtk", "/libjavascriptcoregtk", "/libsoup"}) {
    if (maps.find(library) != std::string::npos)
      found.push_back(library);
  }
  return found;
}

// The program with every symbol bound as it loads (LD_BIND_NOW): a call into the web engine
// from the program itself would need the engine's libraries at start. Signed in with a tray
// host, it shows no window and maps none of them; a second launch opens the settings window,
// whose page lives in the page helper with its web process: the program maps none of them even
// then.
constexpr char kAppId[] = "it.velamark.desktopapp";

// The program's stored state in `home`: signed in with an API key, onboarding done. `env` is the
// program's environment for it.
bool signed_in(const TempDir& home, KeychainStore& secrets, std::vector<std::string>& env) {
  if (!secrets
           .write("session_v2", serialize_stored_session(StoredSession::api_key(
                                    "vlm_live_0011223344556677889900aabbccddee")))
           .ok())
    return false;
  const auto config = home / ".config" / kAppId;
  std::filesystem::create_directories(config);
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.shortcut_protect = "Control+Alt+Super+J";
  settings.shortcut_restore = "Control+Alt+Super+K";
  settings.shortcut_screenshot = "Control+Alt+Super+L";
  env = {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / "data").string(),
         "XDG_CACHE_HOME=" + (home / "cache").string()};
  return write_settings_file(settings, config / "settings.json").ok();
}

// The stand-in tray host answers from this process's main context, run on a thread of its own
// for as long as this lives.
class HostLoop {
 public:
  HostLoop()
      : thread_([this] {
          while (!done_)
            g_main_context_iteration(nullptr, TRUE);
        }) {}
  ~HostLoop() {
    done_ = true;
    g_main_context_wakeup(nullptr);
    thread_.join();
  }
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// The program's page helper, or 0 while there is none.
pid_t page_helper_of(pid_t program) {
  const std::string out = command_output("pgrep -P " + std::to_string(program) +
                                         " -x velamark-web 2>/dev/null | head -1");
  return out.empty() ? 0 : static_cast<pid_t>(std::stol(out));
}

TEST(PagesOnDemandProgram, BoundAtLoadItMapsNoWebEngineUntilAWindowIsShown) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  std::atomic<bool> registered = false;
  host.on_register = [&](const std::string&, const std::string&) { registered = true; };
  const HostLoop host_loop;
  TempDir home;
  KeychainStore secrets(kAppId);
  std::vector<std::string> env;
  ASSERT_TRUE(signed_in(home, secrets, env));
  env.push_back("LD_BIND_NOW=1");

  const pid_t program = start_program({VELAMARK_PROGRAM}, env);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(wait_for([&] { return registered.load(); }, 20s)) << "no tray icon";
  // All through the start-up and the tray host's grace: no window, so no page.
  std::vector<std::string> libraries, processes;
  EXPECT_TRUE(holds_for(
      [&] {
        libraries = web_libraries(program);
        processes = web_processes(program);
        return wait_exit(program, 0ms) == -1 && libraries.empty() && processes.empty();
      },
      3s));
  EXPECT_EQ(wait_exit(program, 0ms), -1) << "the program ended";
  EXPECT_EQ(libraries, std::vector<std::string>{});
  EXPECT_EQ(processes, std::vector<std::string>{});

  const pid_t second = start_program({VELAMARK_PROGRAM}, env);
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 20s), 0);
  EXPECT_TRUE(page_window_shown(program, "settings"));
  // The page loaded and retitled its window over the bridge.
  EXPECT_TRUE(window_titled(program, "^Generale$"));
  EXPECT_EQ(web_libraries(program), std::vector<std::string>{});
  const std::vector<std::string> helpers = web_processes(program);
  ASSERT_FALSE(helpers.empty());
  EXPECT_EQ(helpers.front(), "(velamark-web)");
  EXPECT_GT(helpers.size(), 1u) << "no web process";
  const pid_t helper_pid = page_helper_of(program);
  ASSERT_GT(helper_pid, 0);
  const std::vector<std::string> helper_mapped = web_libraries(helper_pid);
  EXPECT_NE(std::find(helper_mapped.begin(), helper_mapped.end(), "/libwebkit2gtk"),
            helper_mapped.end());

  kill(program, SIGTERM);
  EXPECT_EQ(wait_exit(program, 20s), 0);
  (void)secrets.remove("session_v2");
}

// A tray host asks before it shows the icon's menu (xfce4-panel: AboutToShowGroup). The page
// helper starts then, ahead of the window an entry may open; with no window it goes with the
// release. Idle, there is none.
TEST(PagesOnDemandProgram, OpeningTheTrayMenuStartsThePageHelperWhichGoesWithTheRelease) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  std::mutex mutex;
  std::string sender, path;
  host.on_register = [&](const std::string& from, const std::string& item) {
    std::lock_guard lock(mutex);
    sender = from;
    path = item;
  };
  const HostLoop host_loop;
  TempDir home;
  KeychainStore secrets(kAppId);
  std::vector<std::string> env;
  ASSERT_TRUE(signed_in(home, secrets, env));
  env.push_back("VELAMARK_PAGE_RELEASE_MS=1000");

  const pid_t program = start_program({VELAMARK_PROGRAM}, env);
  ASSERT_GT(program, 0);
  std::string from, menu;
  ASSERT_TRUE(wait_for(
      [&] {
        std::lock_guard lock(mutex);
        return !sender.empty();
      },
      20s))
      << "no tray icon";
  {
    std::lock_guard lock(mutex);
    from = sender;
    menu = host.item_string(sender, path, "Menu");
  }
  EXPECT_TRUE(holds_for([&] { return page_helper_of(program) == 0; }, 3s)) << "a helper at idle";

  GVariant* reply = g_dbus_connection_call_sync(
      host.connection(), from.c_str(), menu.c_str(), "com.canonical.dbusmenu", "AboutToShowGroup",
      g_variant_new_parsed("([0],)"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(wait_for([&] { return page_helper_of(program) > 0; }, 20s)) << "no helper";
  EXPECT_TRUE(wait_for([&] { return page_helper_of(program) == 0; }, 20s)) << "never released";
  EXPECT_EQ(wait_exit(program, 0ms), -1) << "the program ended";

  kill(program, SIGTERM);
  EXPECT_EQ(wait_exit(program, 20s), 0);
  (void)secrets.remove("session_v2");
}

}  // namespace
}  // namespace velamark::testing
