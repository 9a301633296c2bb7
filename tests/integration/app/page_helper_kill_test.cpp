// The page helper on the real shell: killed while the settings window waits for its page, and
// around the release of the pages, the program goes on, leaves no process of the killed helper
// behind, and the settings window shows its page (a live one, which answers over the bridge)
// when it is shown again. Let go at the release, it leaves the text copied from a page on the
// clipboard (no clipboard manager runs here), and a clipboard another program took alone.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/commands.hpp"
#include "app/windows.hpp"
#include "app_harness.hpp"
#include "core/json.hpp"
#include "integration/shell/fake_tray_host.hpp"
#include "program.hpp"
#include "support/xclip.hpp"

// After the project's headers: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Run in the settings page: answers through set_title (whose body the test replaces) with a
// word the page itself never sends.
constexpr const char* kProbe =
    "window.webkit.messageHandlers.velamark.postMessage("
    "JSON.stringify({cmd: 'set_title', args: {title: 'helper-kill-probe'}}));";

// Whether the process runs (an ended one waiting for its parent to collect it does not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
    return false;
  const std::size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] != 'Z' && line[state] != 'X';
}

bool none_running(const std::vector<pid_t>& pids) {
  return std::none_of(pids.begin(), pids.end(), running);
}

class PageHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.owned());
    h.write_settings("Control+Alt+Super+U", "Control+Alt+Super+V", "Control+Alt+Super+W", true);
    h.app->commands().add("set_title", [this](CommandCall& call) -> CommandResult {
      if (call.text("title").value_or("") == "helper-kill-probe")
        ++answers;
      return Json(nullptr);
    });
  }

  void open_settings() {
    h.shell().post_and_wait([this] { open_settings_window(*h.app, ""); });
  }
  void hide_settings() {
    h.shell().post_and_wait([this] { h.shell().hide_window(kSettingsLabel); });
  }

  // The settings window is on screen and its page answers over the bridge.
  bool settings_shown_with_page() {
    if (!page_window_shown(getpid(), std::string(kSettingsLabel), 30s))
      return false;
    const int before = answers.load();
    return wait_for(
        [&] {
          h.shell().post([this] { h.shell().eval_script(kSettingsLabel, kProbe); });
          return wait_for([&] { return answers.load() > before; }, 200ms);
        },
        30s);
  }

  // Kills the helper; true once it and every process it had started have ended.
  static bool kill_helper(pid_t helper) {
    const std::vector<pid_t> children = children_of(helper);
    if (::kill(helper, SIGKILL) != 0)
      return false;
    return wait_for([&] { return !running(helper) && none_running(children); }, 20s);
  }

  // The tray icon is shown: the program does not open the settings window of its own accord.
  FakeTrayHost host;
  AppHarness h{1s};  // a short release delay
  std::atomic<int> answers{0};
};

class PageHelperKill : public PageHelperTest {};
class PageHelperRelease : public PageHelperTest {};

// Killed while the window waits for its page to load: the page comes back with a new helper in
// the window on screen, and again when it is shown the next time.
TEST_F(PageHelperKill, TheSettingsWindowWaitingForItsPageShowsItWithTheNextHelper) {
  bool killed = false, shown_after = false, shown_again = false;
  pid_t killed_helper = 0, next_helper = 0;
  std::thread checker;
  const int code = h.run([&] {
    checker = std::thread([&] {
      open_settings();
      // Its web process born: the page is loading.
      pid_t helper = 0;
      (void)wait_for([&] { return (helper = child_page_helper()) > 0 && child_web_process() > 0; },
                     30s);
      killed_helper = helper;
      killed = helper > 0 && kill_helper(helper);
      shown_after = settings_shown_with_page();
      next_helper = child_page_helper();
      hide_settings();
      (void)wait_for([] { return !page_window_shown(getpid(), "settings", 0ms); }, 20s);
      open_settings();
      shown_again = settings_shown_with_page();
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(killed);
  EXPECT_TRUE(shown_after);
  EXPECT_GT(next_helper, 0);
  EXPECT_NE(next_helper, killed_helper);
  EXPECT_TRUE(shown_again);
}

// Killed a little before the pages are released, as they are, and just after: the program goes
// on, no helper is left once the release has come, and the window shows its page the next time.
TEST_F(PageHelperKill, AHelperKilledAroundTheReleaseLeavesNothingBehindAndTheWindowComesBack) {
  const std::chrono::milliseconds offsets[] = {-300ms, -20ms, 0ms, 20ms};
  struct Round {
    bool shown_before = false;
    bool none_left = false;
    bool shown_after = false;
    std::string left;  // the processes left, when some were
  };
  std::vector<Round> rounds(std::size(offsets));
  std::thread checker;
  const int code = h.run(
      [&] {
        checker = std::thread([&] {
          for (std::size_t i = 0; i < std::size(offsets); ++i) {
            open_settings();
            rounds[i].shown_before = settings_shown_with_page();
            const pid_t helper = child_page_helper();
            const std::vector<pid_t> web = helper > 0 ? children_of(helper) : std::vector<pid_t>{};
            hide_settings();
            // The release comes the release delay after the window hid.
            std::this_thread::sleep_until(Clock::now() + 1s + offsets[i]);
            if (helper > 0)
              (void)::kill(helper, SIGKILL);
            // A helper killed before the release is started again for the hidden page, and
            // ends with the release.
            rounds[i].none_left =
                wait_for([&] { return none_running(web) && child_page_helper() == 0; }, 20s);
            if (!rounds[i].none_left)
              rounds[i].left =
                  command_output("ps -eo pid,ppid,stat,args | grep -E '[v]elamark|[W]ebKit'");
            open_settings();
            rounds[i].shown_after = settings_shown_with_page();
            hide_settings();
            (void)wait_for([] { return child_page_helper() == 0; }, 20s);
          }
          h.shell().exit(0);
        });
      },
      110s);
  checker.join();
  EXPECT_EQ(code, 0);
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    SCOPED_TRACE(offsets[i].count());
    EXPECT_TRUE(rounds[i].shown_before);
    EXPECT_TRUE(rounds[i].none_left) << rounds[i].left;
    EXPECT_TRUE(rounds[i].shown_after);
  }
}

// Selects `text` in the page (each round its own: the last round's may still be on the
// clipboard), then says so over the bridge.
std::string select_script(const std::string& text) {
  return "(() => { let d = document.getElementById('copied');"
         "if (!d) { d = document.createElement('div'); d.id = 'copied';"
         "  document.body.appendChild(d); }"
         "d.textContent = '" +
         text +
         "'; const r = document.createRange(); r.selectNodeContents(d);"
         "const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
         "window.webkit.messageHandlers.velamark.postMessage("
         "JSON.stringify({cmd: 'set_title', args: {title: 'helper-kill-probe'}})); })();";
}

// The settings window's own Copia item, as the user would click it.
void click_copy(const std::string& role) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_window_get_role(window) || role != gtk_window_get_role(window))
      continue;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
      if (GTK_IS_MENU_ITEM(widget)) {
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (label && std::string(label) == "Copia") {
          gtk_menu_item_activate(GTK_MENU_ITEM(widget));
          return;
        }
        if (GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
          find(menu);
      }
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
          find(GTK_WIDGET(child->data));
        g_list_free(children);
      }
    };
    find(GTK_WIDGET(window));
  }
  g_list_free(windows);
}

// Who owns the clipboard, as another client sees it.
Window clipboard_owner(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

// Text copied from the settings page, then the pages released; with another client taking the
// clipboard in between in the second round.
TEST_F(PageHelperRelease, TextCopiedFromAPageStaysOnTheClipboardAndAnotherProgramsIsLeftAlone) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window own = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  struct Round {
    std::string text;
    bool copied = false;
    bool helper_gone = false;
    std::optional<std::string> after;
    Window owner_after = 0;
  };
  Round kept, left_alone;
  kept.text = "testo copiato 4711";
  left_alone.text = "testo copiato 4712";
  std::thread checker;
  const int code = h.run(
      [&] {
        checker = std::thread([&] {
          for (Round* round : {&kept, &left_alone}) {
            open_settings();
            (void)settings_shown_with_page();
            const int before = answers.load();
            (void)wait_for(
                [&] {
                  h.shell().post([this, round] {
                    h.shell().eval_script(kSettingsLabel, select_script(round->text));
                  });
                  return wait_for([&] { return answers.load() > before; }, 200ms);
                },
                30s);
            h.shell().post_and_wait([] { click_copy("settings"); });
            round->copied = wait_for([&] { return xclip_read() == round->text; }, 20s);
            if (round == &left_alone) {
              XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), own, CurrentTime);
              XSync(other, False);
            }
            hide_settings();
            round->helper_gone = wait_for([] { return child_page_helper() == 0; }, 20s);
            // (The other client answers no request: only its ownership is looked at.)
            if (round == &kept)
              round->after = xclip_read();
            round->owner_after = clipboard_owner(other);
          }
          h.shell().exit(0);
        });
      },
      110s);
  checker.join();
  XDestroyWindow(other, own);
  XCloseDisplay(other);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(kept.copied);
  EXPECT_TRUE(kept.helper_gone);
  EXPECT_EQ(kept.after, std::optional<std::string>(kept.text));
  EXPECT_TRUE(left_alone.copied);
  EXPECT_TRUE(left_alone.helper_gone);
  EXPECT_EQ(left_alone.owner_after, own);
}

}  // namespace
}  // namespace velamark::testing
