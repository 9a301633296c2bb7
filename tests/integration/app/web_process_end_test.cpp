// The web process of the pages killed on the real shell: the program goes on, the toast's page
// is loaded again with a new process, and the next toast is drawn by it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/toasts.hpp"
#include "app_harness.hpp"
#include "program.hpp"

namespace velamark::testing {
namespace {

using namespace std::chrono_literals;

bool toast_on_screen() {
  return !windows_shown(getpid(), "^Velamark$").empty();
}

TEST(WebProcessEnd, ThePageIsLoadedAgainAndTheNextToastIsDrawnByIt) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  // Every load of the toast's page asks for the last toast.
  std::atomic<int> page_loads{0};
  const CommandBody original = *h.app->commands().find("get_last_toast");
  h.app->commands().add("get_last_toast", [&page_loads, original](CommandCall& call) {
    ++page_loads;
    return original(call);
  });
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  bool first_shown = false;
  bool replaced = false;
  bool second_shown = false;
  int loads_before = 0;
  std::thread checker;
  const int code = h.run([&] {
    show_toast(*h.app, toast);
    checker = std::thread([&] {
      first_shown = wait_for(toast_on_screen, 20s);
      wait_for([] { return !toast_on_screen(); }, 20s);
      loads_before = page_loads.load();
      const pid_t web = child_web_process();
      if (web > 0)
        ::kill(web, SIGKILL);
      // A new web process takes the page, which loads again.
      replaced =
          wait_for([&] { return child_web_process() > 0 && child_web_process() != web; }, 20s) &&
          wait_for([&] { return page_loads.load() > loads_before; }, 20s);
      h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
      second_shown = wait_for(toast_on_screen, 20s);
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(first_shown);
  EXPECT_GE(loads_before, 1);
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(second_shown);
}

// The page helper killed at each stage: as it starts (before the toast's page has loaded), with
// the toast on screen, and with the toast hidden. The program goes on each time, and the next
// toast comes on screen with a new helper.
TEST(WebProcessEnd, TheProgramGoesOnWhenItsPageHelperIsKilledAndTheNextToastShows) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  enum Stage { starting, on_screen, hidden };
  struct Seen {
    bool killed = false;
    bool shown_after = false;
  };
  Seen seen[3];
  std::thread checker;
  const int code = h.run([&] {
    checker = std::thread([&] {
      for (Stage stage : {starting, on_screen, hidden}) {
        h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
        pid_t helper = 0;
        if (stage == starting) {
          (void)wait_for([&] { return (helper = child_page_helper()) > 0; }, 20s);
        } else {
          (void)wait_for(toast_on_screen, 20s);
          if (stage == hidden) {
            h.shell().post_and_wait([&] { h.shell().hide_window("toast"); });
            (void)wait_for([] { return !toast_on_screen(); }, 20s);
          }
          helper = child_page_helper();
        }
        if (helper > 0)
          seen[stage].killed = ::kill(helper, SIGKILL) == 0;
        (void)wait_for([&] { return child_page_helper() != helper; }, 20s);
        h.shell().post_and_wait([&] { h.shell().hide_window("toast"); });
        (void)wait_for([] { return !toast_on_screen(); }, 20s);
        h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
        seen[stage].shown_after = wait_for(toast_on_screen, 20s);
        h.shell().post_and_wait([&] { h.shell().hide_window("toast"); });
        (void)wait_for([] { return !toast_on_screen(); }, 20s);
      }
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  for (Stage stage : {starting, on_screen, hidden}) {
    SCOPED_TRACE(stage);
    EXPECT_TRUE(seen[stage].killed);
    EXPECT_TRUE(seen[stage].shown_after);
  }
}

// A web process killed at its birth makes WebKit end the process that started it (an error on
// its main loop): that is the page helper now, and the program goes on; the toast comes with the
// next helper.
TEST(WebProcessEnd, AWebProcessKilledAtItsBirthTakesOnlyThePageHelperDown) {
  AppHarness h;
  h.write_settings("Control+Alt+Super+Q", "Control+Alt+Super+R", "Control+Alt+Super+T", true);
  const ToastPayload toast{Action::file, true, std::nullopt, 1, {}, {}};
  bool killed = false, helper_ended = false, shown_after = false;
  std::thread checker;
  const int code = h.run([&] {
    checker = std::thread([&] {
      h.shell().post([&] { show_toast(*h.app, toast); });
      pid_t helper = 0;
      (void)wait_for([&] { return (helper = child_page_helper()) > 0; }, 20s);
      // Its first child, killed as soon as it is seen.
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (helper > 0 && !killed && std::chrono::steady_clock::now() < end) {
        for (pid_t child : children_of(helper))
          killed = ::kill(child, SIGKILL) == 0 || killed;
      }
      helper_ended = wait_for([&] { return child_page_helper() != helper; }, 20s);
      h.shell().post_and_wait([&] { h.shell().hide_window("toast"); });
      (void)wait_for([] { return !toast_on_screen(); }, 20s);
      h.shell().post_and_wait([&] { show_toast(*h.app, toast); });
      shown_after = wait_for(toast_on_screen, 20s);
      h.shell().exit(0);
    });
  });
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(killed);
  EXPECT_TRUE(helper_ended) << "the helper lived on (WebKit took the early end quietly)";
  EXPECT_TRUE(shown_after);
}

}  // namespace
}  // namespace velamark::testing
