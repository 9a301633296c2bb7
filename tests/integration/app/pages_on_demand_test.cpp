// The windows' pages on the real shell: no web process while no window has been shown; a toast
// whose page is made when it is shown draws the right outcome at the right size; the web
// processes end once no window has been on screen for the release delay; a toast shown after
// that works as before.
#include <dirent.h>
#include <unistd.h>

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
#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "core/json.hpp"
#include "integration/shell/fake_tray_host.hpp"
#include "program.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReleaseDelay = 3s;

// The names of this process's children that are web engine processes.
std::vector<std::string> web_processes() {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state;
    long parent = 0;
    // "PID (NAME) STATE PPID ...": the names here have no blanks.
    if (stat >> pid >> name >> state >> parent && parent == getpid() && name.starts_with("(WebKit"))
      found.push_back(name);
  }
  closedir(proc);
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
  return command_output("xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) +
                        " --name '^Velamark$' getwindowgeometry --shell 2>/dev/null");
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
    const auto end = Clock::now() + 20s;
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
  const int code = h.run([&] {
    driver = std::thread([&] {
      // Nothing has been shown: the page module may not even be loaded.
      std::this_thread::sleep_for(1s);
      before_any = web_processes();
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
  });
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

}  // namespace
}  // namespace velamark::testing
